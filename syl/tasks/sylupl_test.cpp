// Uplift trees: the moving-window uplift estimates against an independent computation
// (tools/refdata/make_uplift_ref.py), their edge cases; treatment splits and splits by the REGRESSION
// criterion against a brute force over the admissible cuts of a generated table with a known effect;
// the treatment regression task (kind 11).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/kelwreg.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/keltret.h"
#include "kel/tree/kelvstore.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylsfin.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltfsmp.h"
#include "syl/engine/syltree_testutil.h"
#include "syl/tasks/sylsrch.h"
#include "syl/tasks/syltreg.h"
#include "syl/tasks/syltrst.h"
#include "syl/tasks/syltsmp.h"
#include "syl/tasks/sylttrg.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

constexpr int32_t kY = 2, kX1 = 3, kX2 = 4;
constexpr int32_t kLeaf = 3;

// A table of numbers by column name ("." is a missing value).
struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  std::vector<double> col(const std::string &name) const {
    size_t k = 0;
    while (k < names.size() && names[k] != name) ++k;
    EXPECT_LT(k, names.size()) << name;
    std::vector<double> out;
    for (const auto &r : rows) out.push_back(k < r.size() ? r[k] : 0.0);
    return out;
  }
};

Table read_table(const std::string &file) {
  Table t;
  std::ifstream in(std::string(SYL_TASKS_TESTDATA) + "/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::string line;
  std::getline(in, line);
  std::stringstream head(line);
  for (std::string cell; std::getline(head, cell, ',');) t.names.push_back(cell);
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::vector<double> row;
    for (std::string cell; std::getline(s, cell, ',');) row.push_back(cell == "." ? dsup_missing() : std::stod(cell));
    t.rows.push_back(row);
  }
  return t;
}

std::string conditions() {
  std::string out;
  for (const auto &c : vekhost::pending_conditions()) out += vekhost::condition_text(c) + "\n";
  return out;
}

bool is_missing(double x) { return std::isnan(x); }

// The run's pool and the tree's treatment matrix (2 treatment levels, 1 decision, 2 target levels):
// a node's profit is the event rate of the treated less that of the controls, and level 1 is the
// treated level.  target_levels 1 gives a matrix too small for the treatment statistics.
void uplift_settings(KelContext *ctx, int32_t criterion, int32_t leaf, int32_t target_levels = 2) {
  KelTgen *g = ctx->tgen;
  g->criterion = criterion;
  g->maximum_branches = 2;
  g->leaf_size = g->effective_leaf_size = leaf;
  g->missing_policy = 3;
  g->minimum_category_size = 1;
  g->memory_size = 4096;
  ctx->variable_set->targetLevelCount = (ctx->model_flags & 0x1000) ? 0 : 2;
  ASSERT_EQ(syl_rday_make_pool(ctx, nullptr, nullptr), 0);
  int64_t bytes = 0;
  ASSERT_EQ(kel570(2, 1, target_levels, &bytes), 0);
  void *m = dsup_alloc(bytes);
  ASSERT_EQ(kel574(m, bytes, 2, 1, target_levels), 0);
  auto *matrix = static_cast<KelTret *>(m);
  ASSERT_EQ(kel577(matrix, 0, 0, target_levels - 1, -1.0), 0);
  ASSERT_EQ(kel577(matrix, 1, 0, target_levels - 1, 1.0), 0);
  ASSERT_EQ(kel189(ctx->tree, KEL_SLOT_PROFIT), 0);
  ASSERT_EQ(kel190(ctx->tree, KEL_SLOT_PROFIT, m), 0);
}

// The binary target kept aside for the uplift model (slot -11): event class 1, class factors f.
void real_target(KelContext *ctx, double f0, double f1) {
  int64_t bytes = 0;
  ASSERT_EQ(kel500(2, 0, 0, &bytes), 0);
  void *t = dsup_alloc(bytes);
  auto *ct = static_cast<KelClassTarget *>(t);
  ASSERT_EQ(kel508(ct, 2, 0, 0, 0, 0, bytes), 0);
  ASSERT_EQ(kel512(ct, 1), 0);
  ct->flags = (ct->flags | KEL_CLAT_PFACT_VALID) & ~static_cast<uint32_t>(KEL_CLAT_MODE_DATA);
  double *f = nullptr;
  ASSERT_EQ(kel506(ct, nullptr, nullptr, nullptr, &f, nullptr, nullptr), 0);
  f[0] = f0;
  f[1] = f1;
  ASSERT_EQ(kel189(ctx->tree, KEL_SLOT_REAL_TARGET), 0);
  ASSERT_EQ(kel190(ctx->tree, KEL_SLOT_REAL_TARGET, t), 0);
}

int32_t treatment_position(KelContext *ctx) {
  int32_t v = -1;
  EXPECT_EQ(kel653(ctx->variable_set, 9, &v), 0);
  return v;
}

// The treatment check: a treatment variable and the treatment-model flag together give 1.
TEST(SylUpliftWindow, TreatmentCheck) {
  for (const bool with_treatment : {false, true}) {
    Vars vars;
    vars.treatment = with_treatment;
    with_tree(vars, 2, [&](KelContext *ctx) {
      int32_t flag = -1;
      EXPECT_EQ(syl642(ctx, &flag), 0);
      EXPECT_EQ(flag, 0);
      ctx->tgen->flag_word1 |= SYL_TGEN_TREATMENT;
      EXPECT_EQ(syl642(ctx, &flag), with_treatment ? 1 : 0);
      EXPECT_EQ(flag, with_treatment ? 1 : 0);
    });
  }
}

// ----- moving-window estimates ------------------------------------------------------------------------

// Every estimate equals the independent computation; the keys come back in their order; the
// outcome array may take the estimates; syl643 reads the treated level and the class factors from
// the tree and gives the same.
TEST(SylUpliftWindow, EqualsIndependentComputation) {
  const Table t = read_table("uplift_window.csv");
  const std::vector<double> w = t.col("w"), y = t.col("y"), g = t.col("g"), key = t.col("key"), ref = t.col("est");
  const auto n = static_cast<int64_t>(w.size());
  Vars vars;
  vars.treatment = true;
  with_tree(vars, 2, [&](KelContext *ctx) {
    uplift_settings(ctx, 11, 1);
    real_target(ctx, 0.8, 1.5);
    const double factors[2] = {0.8, 1.5};
    for (int via_tree = 0; via_tree < 2; ++via_tree) {
      std::vector<double> keys = key, out = y;  // the outcomes are overwritten by the estimates
      std::vector<double> weights = w, treatment = g;
      const int rc = via_tree ? syl643(ctx, n, weights.data(), out.data(), treatment.data(), keys.data(), out.data())
                              : syl641(1, 1, factors, 10, ctx, n, w.data(), out.data(), g.data(), keys.data(),
                                       out.data());
      ASSERT_EQ(rc, 0) << via_tree;
      for (int64_t i = 0; i < n; ++i) {
        EXPECT_NEAR(out[i], ref[i], 1e-12) << "row " << i << " via tree " << via_tree;
        if (is_missing(key[i])) {
          EXPECT_TRUE(is_missing(keys[i])) << i;
        } else {
          EXPECT_EQ(keys[i], key[i]) << i;
        }
      }
      EXPECT_EQ(ctx->pass_pool_in_use, 0);
    }
  });
}

// Small windows: exactly five of each group fill both (every estimate is the difference of the
// weighted rates), four treated give 58 and leave everything as it was, all keys missing give every
// row the rates of the missing-key group, a missing-key group without controls gives 59 with those
// estimates missing, no rows -388, a treatment matrix without two target levels -387.
TEST(SylUpliftWindow, EdgeCases) {
  struct Row {
    double w, y, g, key;
  };
  const double M = dsup_missing();
  struct Case {
    const char *name;
    std::vector<Row> rows;
    int rc;
    std::vector<double> est;  // empty: left as they were (the outcomes)
  };
  // Treated: weights 1, 2, 1, 1, 1 with events on the first two (rate 3/6); controls: weights
  // 2, 1, 1, 1, 1 with an event on the last (rate 1/6).
  const std::vector<Row> ten = {{1, 1, 1, 5}, {2, 0, 0, 3}, {2, 1, 1, 9}, {1, 0, 0, 1}, {1, 0, 1, 2},
                                {1, 0, 0, 8}, {1, 0, 1, 7}, {1, 0, 0, 6}, {1, 0, 1, 4}, {1, 1, 0, 10}};
  std::vector<Row> four = ten;
  four[8].g = 0;
  std::vector<Row> all_missing = ten;
  for (Row &r : all_missing) r.key = M;
  std::vector<Row> no_controls = ten;
  no_controls.push_back({1, 1, 1, M});
  no_controls.push_back({1, 1, 1, M});
  const double u = 3.0 / 6 - 1.0 / 6;
  const Case cases[] = {
      {"five and five", ten, 0, std::vector<double>(10, u)},
      {"four treated", four, 58, {}},
      {"all keys missing", all_missing, 0, std::vector<double>(10, u)},
  };
  Vars vars;
  vars.treatment = true;
  for (const Case &c : cases) {
    with_tree(vars, 2, [&](KelContext *ctx) {
      uplift_settings(ctx, 11, 1);
      std::vector<double> w, y, g, key, out;
      for (const Row &r : c.rows) {
        w.push_back(r.w), y.push_back(r.y), g.push_back(r.g), key.push_back(r.key);
      }
      out = y;
      std::vector<double> keys = key;
      const auto n = static_cast<int64_t>(w.size());
      EXPECT_EQ(syl641(1, 1, nullptr, 10, ctx, n, w.data(), y.data(), g.data(), keys.data(), out.data()), c.rc)
          << c.name;
      const std::vector<double> &expected = c.est.empty() ? y : c.est;
      for (int64_t i = 0; i < n; ++i) {
        EXPECT_NEAR(out[i], expected[i], 1e-15) << c.name << " row " << i;
        EXPECT_EQ(std::isnan(keys[i]), std::isnan(key[i])) << c.name << " row " << i;
        if (!std::isnan(key[i])) {
          EXPECT_EQ(keys[i], key[i]) << c.name << " row " << i;
        }
      }
      EXPECT_EQ(ctx->pass_pool_in_use, 0) << c.name;
    });
  }
  // The missing-key group holds only treated rows: 59, their estimates missing, the others valid.
  with_tree(vars, 2, [&](KelContext *ctx) {
    uplift_settings(ctx, 11, 1);
    std::vector<double> w, y, g, key;
    for (const Row &r : no_controls) {
      w.push_back(r.w), y.push_back(r.y), g.push_back(r.g), key.push_back(r.key);
    }
    std::vector<double> out(w.size(), 0.0);
    EXPECT_EQ(syl641(1, 1, nullptr, 10, ctx, 12, w.data(), y.data(), g.data(), key.data(), out.data()), 59);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(std::isnan(out[i])) << i;
    EXPECT_TRUE(std::isnan(out[10]) && std::isnan(out[11]));
    EXPECT_EQ(syl641(1, 1, nullptr, 10, ctx, 0, w.data(), y.data(), g.data(), key.data(), out.data()), -388);
  });
  with_tree(vars, 2, [&](KelContext *ctx) {
    uplift_settings(ctx, 11, 1, 1);
    double w[1] = {1}, y[1] = {1}, g[1] = {1}, key[1] = {1}, out[1] = {0};
    EXPECT_EQ(syl643(ctx, 1, w, y, g, key, out), -387);
  });
}

// ----- treatment splits ---------------------------------------------------------------------------

// A node sample of X1 with the treatment for the leaf.
void *treatment_sample(KelContext *ctx, const std::vector<double> &x, const std::vector<double> &g,
                       const std::vector<double> &y, std::vector<double> *store) {
  const int32_t T = treatment_position(ctx);
  const uint32_t flags = SYL_TSMP_INPUT | SYL_TSMP_TARGET | SYL_TSMP_TREATMENT;
  int64_t bytes = 0;
  EXPECT_EQ(syl483(static_cast<int64_t>(x.size()), flags, &bytes), 0);
  store->assign(static_cast<size_t>(bytes / 8 + 8), 0.0);
  void *s = store->data();
  EXPECT_EQ(syl490(s, bytes, kLeaf, flags, static_cast<int64_t>(x.size()), -1, T, kX1, kY, -1, 1), 0);
  for (size_t i = 0; i < x.size(); ++i) {
    std::vector<double> v(static_cast<size_t>(T), 0.0);
    v[kY - 1] = y[i];
    v[kX1 - 1] = x[i];
    v[static_cast<size_t>(T - 1)] = g[i];
    EXPECT_EQ(syl480(static_cast<SylSampleTask *>(s), 0, v.data(), 1.0), 0);
  }
  return s;
}

void class_weights(KelContext *ctx, const std::vector<double> &y) {
  void *ct = nullptr;
  ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_TARGET, &ct), 0);
  auto *target = static_cast<KelClassTarget *>(ct);
  target->flags |= KEL_CLAT_AFACT_VALID;
  double *adjusted = nullptr;
  ASSERT_EQ(kel506(target, nullptr, nullptr, &adjusted, nullptr, nullptr, nullptr), 0);
  adjusted[0] = adjusted[1] = 1.0;
  void *stats = nullptr;
  ASSERT_EQ(kel155(syltree::node(ctx, kLeaf), KEL_SUB_TARGET_STATS, 0, &stats), 0);
  double *w = nullptr;
  ASSERT_EQ(kel493(static_cast<KelClassNodeStats *>(stats), &w, nullptr, nullptr), 0);
  w[0] = w[1] = 0;
  for (double v : y) w[static_cast<int>(v)] += 1;
}

KelMemr *leaf_memory(KelContext *ctx) {
  KelMemr *m = nullptr;
  const int rc = kel524(ctx, kLeaf, 0, 0, 3, &m);
  EXPECT_TRUE(rc == 0 || rc == 1) << rc;
  return m;
}

// The leaf's class weights and node sample of (x, treatment, event), searched into the leaf's rule
// memory; null when the search fails.
KelMemr *searched_leaf(KelContext *ctx, const std::vector<double> &x, const std::vector<double> &g,
                       const std::vector<double> &y, std::vector<double> *store) {
  class_weights(ctx, y);
  void *s = treatment_sample(ctx, x, g, y, store);
  KelMemr *m = leaf_memory(ctx);
  const int rc = syl233(ctx, s, m, 0, nullptr);
  EXPECT_EQ(rc, 0) << conditions();
  return rc == 0 ? m : nullptr;
}

// The memory's first rule: rows of x per branch, its cut and worth.
struct Found {
  std::vector<int32_t> rows{0, 0};
  double cut = 0, worth = 0;
};
Found first_rule(KelMemr *m, const std::vector<double> &x) {
  Found f;
  KelRule *r = nullptr;
  if (kel977(m, 0, &r, nullptr) != 0 || r == nullptr) return f;
  for (double v : x) {
    int32_t b = -1;
    if (kel099(r, v, &b) == 0 && (b == 1 || b == 2)) ++f.rows[static_cast<size_t>(b - 1)];
  }
  int32_t count = 0;
  const double *cuts = nullptr;
  if (kel118(r, &count, &cuts, nullptr) == 0 && count > 0) f.cut = cuts[0];
  EXPECT_EQ(kel106(r, &f.worth, KEL_RULE_STAT_WORTH), 0);
  return f;
}

// RAWDIFF takes the cut of the largest uplift difference wherever it lies, PROFITDIFF weighs it by
// the balance of the branches and finds the known effect (x above 50): both equal the brute force.
TEST(SylTreatmentSplit, OrderedInputEqualsBruteForce) {
  const Table t = read_table("uplift_split.csv");
  const Table ref = read_table("uplift_split_ref.csv");
  const std::vector<double> x = t.col("x"), g = t.col("g"), y = t.col("y");
  Vars vars;
  vars.treatment = true;
  for (const auto &r : ref.rows) {
    const auto criterion = static_cast<int32_t>(r[0]);
    with_tree(vars, 2, [&](KelContext *ctx) {
      uplift_settings(ctx, criterion, 5);
      std::vector<double> store;
      KelMemr *m = searched_leaf(ctx, x, g, y, &store);
      ASSERT_NE(m, nullptr) << criterion;
      const Found f = first_rule(m, x);
      const auto left = static_cast<int32_t>(r[1]);
      EXPECT_EQ(f.rows, (std::vector<int32_t>{left, static_cast<int32_t>(x.size()) - left})) << criterion;
      EXPECT_EQ(f.cut, r[2]) << criterion;
      EXPECT_NEAR(f.worth, r[3], 1e-12 * r[3]) << criterion;
      EXPECT_EQ(ctx->pass_pool_in_use, 0);
    });
  }
}

// Two cuts of equal worth (RAWDIFF 4/3 after x = 2 and after x = 6; the others 2/3 and 0): the later
// one is kept.
TEST(SylTreatmentSplit, LaterOfEqualCutsWins) {
  const std::vector<double> x{1, 2, 3, 4, 5, 6, 7, 8}, g{1, 0, 1, 0, 1, 0, 1, 0}, y{1, 0, 0, 1, 1, 0, 0, 1};
  Vars vars;
  vars.treatment = true;
  with_tree(vars, 2, [&](KelContext *ctx) {
    uplift_settings(ctx, 11, 2);
    std::vector<double> store;
    KelMemr *m = searched_leaf(ctx, x, g, y, &store);
    ASSERT_NE(m, nullptr);
    const Found f = first_rule(m, x);
    EXPECT_EQ(f.cut, 6.5);
    EXPECT_EQ(f.rows, (std::vector<int32_t>{6, 2}));
    EXPECT_NEAR(f.worth, 4.0 / 3, 1e-15);
  });
}

// The worth of a split whose missing rows may join either side (cells: class + 2 x treatment level).
// Left: treated 2 events, controls 2 non-events (uplift 1); right: treated 2 non-events, controls 2
// events (-1); missing: treated 1 and 1, controls 2 non-events.  Joined left: 0.75 against -1 (1.75);
// joined right: 1 against -0.25 (1.25): left wins, by RAWDIFF 1.75 and by PROFITDIFF
// 1.75 x (8/12) x (4/12).  A minimum branch of 5 allows neither placement.
TEST(SylTreatmentSplit, MissingRowsOnTheBetterSide) {
  struct Case {
    int32_t criterion, min_branch;
    double worth;
    int32_t branch;
  } cases[] = {{11, 4, 1.75, 1}, {10, 4, 1.75 * (8.0 / 12) * (4.0 / 12), 1}, {11, 5, 0.0, 2}};
  Vars vars;
  vars.treatment = true;
  for (const Case &c : cases) {
    with_tree(vars, 2, [&](KelContext *ctx) {
      uplift_settings(ctx, c.criterion, 1);
      void *m = nullptr;
      ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_PROFIT, &m), 0);
      double left[4] = {2, 0, 0, 2}, right[4] = {0, 2, 2, 0}, missing[4] = {2, 0, 1, 1}, scratch[4] = {};
      SylSplitSearchState st{};
      st.treatment_record = static_cast<KelTret *>(m);
      st.treatment_levels = 2;
      st.treatment_cells = 4;
      st.classes = 2;
      st.criterion = c.criterion;
      st.min_branch_size = c.min_branch;
      st.cells_left = left, st.cells_right = right, st.cells_missing = missing, st.cells_scratch = scratch;
      double worth = -1;
      int32_t branch = -1;
      ASSERT_EQ(syl_srch_treat_compare(&st, 4, 4, 4, &worth, &branch), 0);
      EXPECT_NEAR(worth, c.worth, 1e-15) << c.criterion << " " << c.min_branch;
      EXPECT_EQ(branch, c.branch) << c.criterion << " " << c.min_branch;
    });
  }
}

// X1 becomes a nominal input of the given number of levels.
void nominal_x1(KelContext *ctx, int32_t levels) {
  KelVariableSet *vs = ctx->variable_set;
  ASSERT_GE(kel688(vs, kX1, 0), 0);
  int64_t bytes = 0;
  kel600(levels + 2, 0, 8, &bytes);
  auto *lt = static_cast<KelLevelTable *>(dsup_alloc(bytes));
  ASSERT_EQ(kel621(lt, bytes, 0, 8), 0);
  for (int32_t k = 0; k < levels; ++k) {
    const std::string text = "L" + std::to_string(k);
    double code = 0;
    ASSERT_EQ(kel601(lt, text.data(), static_cast<int32_t>(text.size()), &code), 0);
  }
  ASSERT_EQ(kel675(vs, kX1, lt), 0);
}

// The nominal rule both nominal searches find: level 2 alone on the left, levels 1 and 3 right.
void expect_level_branches(KelRule *r) {
  for (const auto &[code, branch] : std::vector<std::pair<double, int32_t>>{{1, 2}, {2, 1}, {3, 2}}) {
    int32_t b = -1;
    EXPECT_EQ(kel099(r, code, &b), 0) << code;
    EXPECT_EQ(b, branch) << code;
  }
}

// Rows of (x, treatment, event) repeated n times.
void repeat(std::vector<double> *x, std::vector<double> *g, std::vector<double> *y, double xv, double gv, double yv,
            int n) {
  for (int i = 0; i < n; ++i) x->push_back(xv), g->push_back(gv), y->push_back(yv);
}

// Nominal levels by hand (minimum branch 4): level 2 has uplift -1, level 3 0, level 0 (the missing
// level) 0.5, level 1 +1.  Sorted by uplift, the best RAWDIFF split puts level 2 alone on the left:
// -1 against (8/10 - 3/10) = 0.5, worth 1.5, better than after level 3 (-0.5 against 5/6) or level 0
// (-0.3 against 1).  The missing level lies right: missing values go to branch 2, and the shares
// leave its 4 rows out (16 of 24 right).  A row whose treatment is not a level of the matrix adds to
// no group.
TEST(SylTreatmentSplit, NominalLevelsByUplift) {
  std::vector<double> x, g, y;
  repeat(&x, &g, &y, 1, 1, 1, 4), repeat(&x, &g, &y, 1, 0, 0, 4);
  repeat(&x, &g, &y, 2, 1, 0, 4), repeat(&x, &g, &y, 2, 0, 1, 4);
  repeat(&x, &g, &y, 3, 1, 1, 2), repeat(&x, &g, &y, 3, 1, 0, 2), repeat(&x, &g, &y, 3, 0, 1, 2);
  repeat(&x, &g, &y, 3, 0, 0, 2);
  repeat(&x, &g, &y, 0, 1, 1, 2), repeat(&x, &g, &y, 0, 0, 1, 1), repeat(&x, &g, &y, 0, 0, 0, 1);
  repeat(&x, &g, &y, 1, 7, 1, 1);  // treatment level 7: no such level
  Vars vars;
  vars.treatment = true;
  with_tree(vars, 2, [&](KelContext *ctx) {
    uplift_settings(ctx, 11, 4);
    nominal_x1(ctx, 4);
    std::vector<double> store;
    KelMemr *m = searched_leaf(ctx, x, g, y, &store);
    ASSERT_NE(m, nullptr);
    KelRule *r = nullptr;
    ASSERT_EQ(kel977(m, 0, &r, nullptr), 0);
    ASSERT_NE(r, nullptr);
    expect_level_branches(r);
    int32_t missing = -1, largest = -1;
    double share = 0, worth = 0;
    EXPECT_EQ(kel101(r, &missing), 0);
    EXPECT_EQ(missing, 2);
    EXPECT_EQ(kel104(r, &largest, &share), 0);
    EXPECT_EQ(largest, 2);
    EXPECT_NEAR(share, 16.0 / 24, 1e-15);
    EXPECT_EQ(kel106(r, &worth, KEL_RULE_STAT_WORTH), 0);
    EXPECT_NEAR(worth, 1.5, 1e-15);
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
  });
}

// Known values that cannot be cut and missing values heavier than the minimum branch (rows with a
// missing input kept for the search): the rule of known values (branch 1) against missing values
// (branch 2), whose cut is the missing value; the known rows have uplift 1, the missing rows -1.
TEST(SylTreatmentSplit, KnownAgainstMissing) {
  std::vector<double> x, g, y;
  const double M = dsup_missing();
  repeat(&x, &g, &y, 5, 1, 1, 4), repeat(&x, &g, &y, 5, 0, 0, 4);
  repeat(&x, &g, &y, M, 1, 0, 4), repeat(&x, &g, &y, M, 0, 1, 4);
  Vars vars;
  vars.treatment = true;
  with_tree(vars, 2, [&](KelContext *ctx) {
    uplift_settings(ctx, 11, 4);
    ctx->tgen->missing_policy = 2;
    std::vector<double> store;
    KelMemr *m = searched_leaf(ctx, x, g, y, &store);
    ASSERT_NE(m, nullptr);
    KelRule *r = nullptr;
    ASSERT_EQ(kel977(m, 0, &r, nullptr), 0);
    ASSERT_NE(r, nullptr);
    int32_t b = -1, missing = -1, largest = -1;
    double share = 0, worth = 0;
    EXPECT_EQ(kel099(r, 5.0, &b), 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(kel101(r, &missing), 0);
    EXPECT_EQ(missing, 2);
    EXPECT_EQ(kel104(r, &largest, &share), 0);
    EXPECT_EQ(largest, 1);
    EXPECT_EQ(share, 1.0);
    EXPECT_EQ(kel106(r, &worth, KEL_RULE_STAT_WORTH), 0);
    EXPECT_EQ(worth, 2.0);
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
  });
}

// ----- splits by the REGRESSION criterion ------------------------------------------------------------

// A node sample of X1 with an interval target and the regressor X2 as its fifth variable.
void *regression_sample(const std::vector<double> &x, const std::vector<double> &z, const std::vector<double> &y,
                        std::vector<double> *store, uint32_t more_flags = 0) {
  const uint32_t flags = SYL_TSMP_INPUT | SYL_TSMP_TARGET | SYL_TSMP_FIFTH | SYL_TSMP_INTERVAL | more_flags;
  int64_t bytes = 0;
  EXPECT_EQ(syl483(static_cast<int64_t>(x.size()), flags, &bytes), 0);
  store->assign(static_cast<size_t>(bytes / 8 + 8), 0.0);
  void *s = store->data();
  EXPECT_EQ(syl490(s, bytes, kLeaf, flags, static_cast<int64_t>(x.size()), -1, -1, kX1, kY, kX2, 1), 0);
  for (size_t i = 0; i < x.size(); ++i) {
    double v[8] = {0, y[i], x[i], z[i], 0, 0, 0, 0};
    EXPECT_EQ(syl480(static_cast<SylSampleTask *>(s), 0, v, 1.0), 0);
  }
  return s;
}

// The cut that lowers the residual sums of squares most equals the brute force (the line of y on z
// changes where x passes 35); a node whose line already fits, or whose regressor does not vary,
// has no split.
TEST(SylRegressionSplit, EqualsBruteForceAndRefusesFittedNodes) {
  const Table t = read_table("sreg_split.csv");
  const Table ref = read_table("sreg_split_ref.csv");
  const std::vector<double> x = t.col("x"), z = t.col("z"), y = t.col("y");
  with_tree(Vars{}, 0, [&](KelContext *ctx) {
    uplift_settings(ctx, 12, 5);
    std::vector<double> store;
    void *s = regression_sample(x, z, y, &store);
    KelMemr *m = leaf_memory(ctx);
    ASSERT_EQ(syl240(ctx, s, m, syltree::node(ctx, kLeaf)), 0);
    const Found f = first_rule(m, x);
    const auto left = static_cast<int32_t>(ref.rows[0][0]);
    EXPECT_EQ(f.rows, (std::vector<int32_t>{left, static_cast<int32_t>(x.size()) - left}));
    EXPECT_EQ(f.cut, ref.rows[0][1]);
    EXPECT_NEAR(f.worth, ref.rows[0][2], 1e-9 * ref.rows[0][2]);
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
  });
  std::vector<double> line(z.size()), flat(z.size(), 4.0);
  for (size_t i = 0; i < z.size(); ++i) line[i] = 1 + 2 * z[i];
  for (const auto &c : {std::make_tuple("fitted", line, z), std::make_tuple("flat regressor", y, flat)}) {
    const char *name = std::get<0>(c);
    const std::vector<double> &yy = std::get<1>(c), &zz = std::get<2>(c);
    with_tree(Vars{}, 0, [&](KelContext *ctx) {
      uplift_settings(ctx, 12, 5);
      std::vector<double> store;
      void *s = regression_sample(x, zz, yy, &store);
      KelMemr *m = leaf_memory(ctx);
      EXPECT_EQ(syl240(ctx, s, m, syltree::node(ctx, kLeaf)), 1) << name;
      KelRule *r = nullptr;
      kel977(m, 0, &r, nullptr);
      EXPECT_EQ(r, nullptr) << name;
      EXPECT_EQ(ctx->pass_pool_in_use, 0) << name;
    });
  }
}

// A sample the sampling policy drew from a node ten times its size: the leaf size of 50 counts the
// node's observations, 5 of the sample's rows, so the search finds the cut it finds with a leaf size
// of 5 (the reference).  The same rows as the whole node have no cut leaving 50 on each side.
TEST(SylRegressionSplit, DrawnSampleTakesTheLeafSizeAtTheNodeScale) {
  const Table t = read_table("sreg_split.csv");
  const Table ref = read_table("sreg_split_ref.csv");
  const std::vector<double> x = t.col("x"), z = t.col("z"), y = t.col("y");
  for (const bool drawn : {true, false}) {
    with_tree(Vars{}, 0, [&](KelContext *ctx) {
      uplift_settings(ctx, 12, 50);
      void *stats = nullptr;
      ASSERT_EQ(kel155(syltree::node(ctx, kLeaf), KEL_SUB_TARGET_STATS, 0, &stats), 0);
      ASSERT_NE(stats, nullptr);
      static_cast<KelIntervalNodeStats *>(stats)->train_weight = 10.0 * static_cast<double>(x.size());
      std::vector<double> store;
      void *s = regression_sample(x, z, y, &store, drawn ? static_cast<uint32_t>(SYL_TSMP_CALLER) : 0u);
      KelMemr *m = leaf_memory(ctx);
      ASSERT_EQ(syl240(ctx, s, m, syltree::node(ctx, kLeaf)), drawn ? 0 : 1) << conditions();
      if (drawn) {
        const Found f = first_rule(m, x);
        EXPECT_EQ(f.rows[0], static_cast<int32_t>(ref.rows[0][0]));
        EXPECT_EQ(f.cut, ref.rows[0][1]);
      }
      EXPECT_EQ(ctx->pass_pool_in_use, 0);
    });
  }
}

// A nominal input: its categories ordered by the slope of their own lines (-1 for level 2, 2 for
// level 1, 2.5 for level 3) and cut where the branches' lines fit best: level 2 alone.  The worth is
// the node's residual sum of squares less the branches' (numpy lstsq: 652.1666666666666 less
// 0 + 11.375, the latter by the factor that makes a later cut beat it).
TEST(SylRegressionSplit, NominalCategoriesBySlope) {
  std::vector<double> x, z, y;
  for (int k = 1; k <= 3; ++k)
    for (int i = 1; i <= 6; ++i) {
      x.push_back(k);
      z.push_back(i);
      y.push_back(k == 1 ? 2.0 * i : k == 2 ? -1.0 * i : 2.5 * i);
    }
  with_tree(Vars{}, 0, [&](KelContext *ctx) {
    uplift_settings(ctx, 12, 5);
    nominal_x1(ctx, 3);
    std::vector<double> store;
    void *s = regression_sample(x, z, y, &store);
    KelMemr *m = leaf_memory(ctx);
    ASSERT_EQ(syl240(ctx, s, m, syltree::node(ctx, kLeaf)), 0) << conditions();
    KelRule *r = nullptr;
    ASSERT_EQ(kel977(m, 0, &r, nullptr), 0);
    ASSERT_NE(r, nullptr);
    expect_level_branches(r);
    double worth = 0;
    EXPECT_EQ(kel106(r, &worth, KEL_RULE_STAT_WORTH), 0);
    EXPECT_NEAR(worth, 652.1666666666666 - 11.375 * 0.9999999999995453, 1e-9);
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
  });
}

// Rows with a missing input take part in the search (policy 2): they join the branch whose line
// they follow, the left one unless the right fits better.  y = z left of 10.5, y = -z right of it.
TEST(SylRegressionSplit, MissingInputsJoinTheBranchTheyFit) {
  for (const double sign : {1.0, -1.0}) {
    std::vector<double> x, z, y;
    for (int i = 1; i <= 20; ++i) {
      x.push_back(i);
      z.push_back(i % 7);
      y.push_back(i <= 10 ? i % 7 : -(i % 7));
    }
    for (int i = 1; i <= 4; ++i) {
      x.push_back(dsup_missing());
      z.push_back(i);
      y.push_back(sign * i);
    }
    with_tree(Vars{}, 0, [&](KelContext *ctx) {
      uplift_settings(ctx, 12, 5);
      ctx->tgen->missing_policy = 2;
      std::vector<double> store;
      void *s = regression_sample(x, z, y, &store);
      KelMemr *m = leaf_memory(ctx);
      ASSERT_EQ(syl240(ctx, s, m, syltree::node(ctx, kLeaf)), 0) << conditions();
      const Found f = first_rule(m, std::vector<double>(x.begin(), x.begin() + 20));
      EXPECT_EQ(f.cut, 10.5) << sign;
      KelRule *r = nullptr;
      ASSERT_EQ(kel977(m, 0, &r, nullptr), 0);
      int32_t missing = -1;
      EXPECT_EQ(kel101(r, &missing), 0);
      EXPECT_EQ(missing, sign > 0 ? 1 : 2) << sign;
      EXPECT_EQ(ctx->pass_pool_in_use, 0);
    });
  }
}

// With a binary target and a treatment, the response becomes the uplift estimate of windows of 5:
// a node with two treated rows has none, and the input gives no split (55).
TEST(SylRegressionSplit, TreatmentWithoutEstimatesGivesNoSplit) {
  Vars vars;
  vars.treatment = true;
  with_tree(vars, 2, [&](KelContext *ctx) {
    uplift_settings(ctx, 12, 2);
    void *ct = nullptr;
    ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_TARGET, &ct), 0);
    ASSERT_EQ(kel512(static_cast<KelClassTarget *>(ct), 1), 0);
    const std::vector<double> y{1, 0, 1, 0, 0, 1, 0, 1, 0, 1};
    class_weights(ctx, y);
    const int32_t T = treatment_position(ctx);
    const uint32_t flags = SYL_TSMP_INPUT | SYL_TSMP_TARGET | SYL_TSMP_FIFTH | SYL_TSMP_TREATMENT;
    int64_t bytes = 0;
    ASSERT_EQ(syl483(10, flags, &bytes), 0);
    std::vector<double> store(static_cast<size_t>(bytes / 8 + 8), 0.0);
    ASSERT_EQ(syl490(store.data(), bytes, kLeaf, flags, 10, -1, T, kX1, kY, kX2, 1), 0);
    for (int i = 0; i < 10; ++i) {
      std::vector<double> row(static_cast<size_t>(T), 0.0);
      row[kY - 1] = y[static_cast<size_t>(i)];
      row[kX1 - 1] = i;
      row[kX2 - 1] = 10 - i;
      row[static_cast<size_t>(T - 1)] = i < 2 ? 1 : 0;
      ASSERT_EQ(syl480(reinterpret_cast<SylSampleTask *>(store.data()), 0, row.data(), 1.0), 0);
    }
    KelMemr *m = leaf_memory(ctx);
    EXPECT_EQ(syl240(ctx, store.data(), m, syltree::node(ctx, kLeaf)), 55) << conditions();
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
  });
}

// ----- the engine's treatment statistics and the treatment regression task ---------------------------

// Ten rows, five treated (level 1, weights 1, 2, 1, 1, 1, events on the first two: rate 3/6) and five
// controls (weights 2, 1, 1, 1, 1, an event on the last: rate 1/6), keyed by x = 1 .. 10: both
// windows of 10 hold every row of their group, so every estimate is 3/6 - 1/6.
struct TenRows {
  std::vector<double> w{1, 2, 2, 1, 1, 1, 1, 1, 1, 1}, y{1, 0, 1, 0, 0, 0, 0, 0, 0, 1},
      g{1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, x{5, 3, 9, 1, 2, 8, 7, 6, 4, 10};
  double uplift = 3.0 / 6 - 1.0 / 6;
};

// The derived target "0_TREAT_Y" with an empty value record for n rows.
int32_t derived_target(KelContext *ctx, int64_t n) {
  int32_t v = -1;
  EXPECT_EQ(kel674(ctx->variable_set, 9, "0_TREAT_Y", &v), 0);
  EXPECT_GE(kel687(ctx->variable_set, v, 17), 0);
  EXPECT_GE(kel688(ctx->variable_set, v, 2), 0);
  int64_t bytes = 0;
  EXPECT_EQ(kelv20(n, &bytes), 0);
  void *block = dsup_alloc(bytes);
  EXPECT_EQ(kelv25(block, n, bytes), 0);
  EXPECT_EQ(kel675(ctx->variable_set, v, block), 0);
  return v;
}

// The end of a root's treatment-statistics sample (kind 9) fills the derived target with the uplift
// estimates of the sampled target values, keyed by the regression variable, each in the slot of its
// row's observation number (the rows' order in a pass), whatever order the sample holds them in;
// the slots of rows the sample does not hold are missing.  Eleven rows in key order T1 C1 T2 C2 T3 C3
// T4 C4 T5 C5 T6 (T treated, C control; events T1 and C5; window 10, so 5 to 10 rows a side): the
// controls' window holds all five (rate 1/5) throughout; the treated window holds T1..T5 (rate 1/5)
// for T1, then T6 joins (T1..T6, rate 1/6) for C1 and T2, then T1 leaves (T2..T6, rate 0).  By hand:
// T1 0, C1 and T2 -1/30, every later row -1/5.
TEST(SylUpliftEngine, TreatmentStatisticsFillTheDerivedTargetInRowOrder) {
  Vars vars;
  vars.inputs = 2;
  vars.treatment = true;
  // Key order position k (0-based) of each sample row, its group and event, and its observation.
  const double key[] = {7, 2, 10, 4, 0, 9, 5, 1, 8, 3, 6};  // sample order is not key order
  const int64_t observation[] = {15, 3, 8, 0, 12, 5, 9, 1, 14, 7, 11};
  const int64_t slots = 16;
  // few: T5 and T6 made controls, four treated rows: no window, no estimate, the derived target stays
  // unfilled and the pass goes on.
  for (const bool few : {false, true}) {
    with_tree(vars, 2, [&](KelContext *ctx) {
      uplift_settings(ctx, 11, 1);
      real_target(ctx, 1.0, 1.0);
      ctx->observation_count = slots;
      const int32_t T = treatment_position(ctx);
      const int32_t v17 = derived_target(ctx, slots);
      SylTaskSetup setup{};
      ASSERT_EQ(syl_task_any_struct_init(ctx, &setup), 0);
      setup.kind = SYL_KIND_TREAT_STATS_1;
      ASSERT_EQ(syl_task_any_bytes(ctx, &setup, nullptr), 0) << conditions();
      void *record = syl_rday_take(ctx, setup.record_bytes);
      ASSERT_EQ(syl490(record, setup.record_bytes, 1, setup.sample_flags, slots, -1, T, -1, kY, kX1, 1), 0);
      SylTask entry{};
      entry.record = record;
      entry.node_id = 1;
      entry.kind = SYL_KIND_TREAT_STATS_1;
      double expected[slots];
      for (double &e : expected) e = dsup_missing();
      for (size_t i = 0; i < std::size(key); ++i) {
        const int k = static_cast<int>(key[i]);
        const bool treated = (k % 2 == 0 || k == 10) && !(few && k >= 8);
        std::vector<double> row(8, 0.0);
        row[kX1 - 1] = key[i];
        row[static_cast<size_t>(T - 1)] = treated ? 1 : 0;
        row[kY - 1] = k == 0 || k == 9 ? 1 : 0;  // T1 and C5
        ASSERT_EQ(syl_task_input_entries(ctx, &entry, 1.0, observation[i], 8, row.data()), 0) << conditions();
        expected[observation[i]] = k == 0 ? 0.0 : k <= 2 ? -1.0 / 30 : -0.2;
      }
      SylTaskList list{};
      list.role17_position = v17;
      SylNodeEndState end{};
      syl_task_end_state_reset(&end);
      ASSERT_EQ(syl_tfam_sample_finish(ctx, &entry, &end, &list), 0) << conditions();
      void *table = nullptr;
      ASSERT_EQ(kel647(ctx->variable_set, v17, &table), 0);
      KelNewVariableRecord *r = kel_vnew_get_struct_ptr(table);
      int64_t filled = 0;
      ASSERT_EQ(kelv22(r, nullptr, &filled, nullptr, nullptr, nullptr), 0);
      EXPECT_EQ(filled, few ? 0 : slots);
      for (int64_t o = 0; o < slots && !few; ++o) {
        double value = 0;
        ASSERT_EQ(kelv23(r, o, &value), 0);
        if (is_missing(expected[o])) EXPECT_TRUE(is_missing(value)) << o;
        else EXPECT_NEAR(value, expected[o], 1e-15) << o;
      }
      syl_rday_give(ctx, record);
      EXPECT_EQ(ctx->pass_pool_in_use, 0);
    });
  }
}

// Kind 11 through the task family: the sample, the estimates and the weighted regression of the
// estimate (less the target with a real response of role 6) on the input; four treated rows end
// with 58 and no fit; destroy gives every block back to the pool.
TEST(SylUpliftEngine, TreatmentRegressionTask) {
  struct Case {
    const char *name;
    bool response;     // X2 holds the real response (role 6) and Y a pseudo target 0.5 x + 1
    bool four;         // one treated row made a control
    int end;
    double intercept, slope;
  };
  const TenRows d;
  const Case cases[] = {
      {"estimate", false, false, 0, d.uplift, 0.0},
      {"estimate less target", true, false, 0, d.uplift - 1.0, -0.5},
      {"four treated", false, true, 58, 0.0, 0.0},
  };
  for (const Case &c : cases) {
    Vars vars;
    vars.inputs = 2;
    vars.treatment = true;
    if (c.response) vars.roles = {16, 6};
    with_tree(vars, c.response ? 0 : 2, [&](KelContext *ctx) {
      uplift_settings(ctx, 11, 1);
      real_target(ctx, 1.0, 1.0);
      const int32_t T = treatment_position(ctx);
      const int64_t start = ctx->pass_pool_in_use;
      SylTaskSetup setup{};
      ASSERT_EQ(syl_task_any_struct_init(ctx, &setup), 0);
      setup.kind = SYL_KIND_TREAT_REGRESSION;
      setup.node_id = SYL_NO_NODE;
      setup.sample_size = 10;
      setup.input = kX1;
      setup.response_position = c.response ? kX2 : -1;
      setup.list_mode = 1;
      ASSERT_EQ(syl_task_any_bytes(ctx, &setup, nullptr), 0) << c.name << conditions();
      setup.record = syl_rday_take(ctx, setup.record_bytes);
      ASSERT_EQ(syl_task_any_init(ctx, &setup, nullptr), 0) << c.name << conditions();
      auto *t = syl_ttrg_get_struct_ptr(setup.record);
      ASSERT_NE(t, nullptr);
      SylTask entry{};
      entry.record = setup.record;
      entry.node_id = SYL_NO_NODE;
      entry.kind = SYL_KIND_TREAT_REGRESSION;
      for (size_t i = 0; i < 10; ++i) {
        std::vector<double> row(8, 0.0);
        row[kY - 1] = c.response ? 0.5 * d.x[i] + 1 : d.y[i];
        if (c.response) row[kX2 - 1] = d.y[i];
        row[kX1 - 1] = d.x[i];
        row[static_cast<size_t>(T - 1)] = c.four && i == 8 ? 0 : d.g[i];
        ASSERT_EQ(syl_task_input_entries(ctx, &entry, d.w[i], static_cast<int64_t>(i), 8, row.data()), 0);
      }
      EXPECT_EQ(syl704(ctx, entry.record), c.end) << c.name << conditions();
      // The fit is the embedded regression task's model: its predictions at 0 and 1 give the
      // intercept and the slope.
      SylRegressionTask *r = t->regression;
      ASSERT_NE(r, nullptr);
      EXPECT_EQ((r->flags & SYL_TREG_SOLVED) != 0, c.end == 0) << c.name;
      if (c.end == 0) {
        double at0 = 0, at1 = 0;
        const double zero = 0, one = 1;
        ASSERT_EQ(kel139(r->model, nullptr, 1, &zero, 0, &at0, nullptr), 0) << conditions();
        ASSERT_EQ(kel139(r->model, nullptr, 1, &one, 0, &at1, nullptr), 0) << conditions();
        EXPECT_NEAR(at0, c.intercept, 1e-12) << c.name;
        EXPECT_NEAR(at1 - at0, c.slope, 1e-12) << c.name;
        double weight = 0, ase = 1;
        ASSERT_EQ(kel134(r->model, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &weight,
                         &ase), 0);
        EXPECT_NEAR(weight, 12.0, 1e-12) << c.name;  // the weights of the ten rows
        EXPECT_NEAR(ase, 0.0, 1e-12) << c.name;
      }
      ASSERT_EQ(syl703(entry.record), 0);
      ASSERT_EQ(syl703(entry.record), 0);  // a record without its sample is left as it is
      syl_rday_give(ctx, entry.record);
      EXPECT_EQ(ctx->pass_pool_in_use, start) << c.name;
    });
  }
}

}  // namespace
