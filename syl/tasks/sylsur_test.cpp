// Surrogate rules of the multi-pass engine.  On a node whose primary rule splits x in two, the
// sample search and the binned search find the surrogates that R's rpart finds (same inputs, cuts,
// sides and agreements, tools/refdata/make_sylsur_ref.R); with three branches the agreements and
// cuts are worked by hand.  The SURROGATE_BEGIN record's placing, capacity and class weighting,
// the sample's sorting and category filter, the surrogate check, and refused pool requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/search/keltdxy.h"
#include "kel/search/kelsurr.h"
#include "kel/search/kelsurr_testutil.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylsfin.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltnod.h"
#include "syl/engine/syltree_testutil.h"
#include "syl/tasks/sylsmpl.h"
#include "syl/tasks/sylsur.h"

namespace {

using syltree::Vars;
using syltree::with_tree;

constexpr int32_t kY = 1;  // positions: Y 1, X1 2, X2 3, ...
constexpr int32_t kLeaf = 3;  // a leaf of the fixture's plant

// The rows of a CSV file of syl/tasks/testdata ("." is a missing value); the header is skipped.
std::vector<std::vector<std::string>> csv(const std::string &name) {
  std::ifstream in(std::string(SYL_TASKS_TESTDATA) + "/" + name + ".csv");
  std::vector<std::vector<std::string>> rows;
  std::string line, cell;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream ls(line);
    std::vector<std::string> r;
    while (std::getline(ls, cell, ',')) r.push_back(cell);
    rows.push_back(r);
  }
  return rows;
}
double num(const std::string &s) { return s == "." ? dsup_missing() : std::strtod(s.c_str(), nullptr); }

// The pass pool, and categories of any size.
void make_pool(KelContext *ctx) {
  ctx->tgen->minimum_category_size = 1;
  ctx->pass_pool = xmpools(v_global_gcb_anchor->task_handle, 0, int64_t{1} << 24);
  ASSERT_NE(ctx->pass_pool, nullptr);
  ctx->pass_pool_size = int64_t{1} << 24;
}

// An interval primary rule on `input` with cuts (branches 1, 2, ... from the left), optionally with
// a branch of its own for missing values, given to node 1 with its largest-branch share.
void primary(KelContext *ctx, int32_t input, const std::vector<double> &cuts, double share,
             bool missing_branch = false, int32_t node_id = 1) {
  const auto b = static_cast<int32_t>(cuts.size()) + 1 + (missing_branch ? 1 : 0);
  int64_t bytes = 0;
  ASSERT_EQ(kel097(b, KEL_RULE_INTERVAL, KEL_MV_USE_IN_SEARCH, 0, 0, &bytes), 0);
  auto *r = static_cast<KelRule *>(dsup_alloc(bytes));  // the node takes it over
  ASSERT_EQ(kel107(r, bytes, KEL_RULE_INTERVAL, KEL_MV_USE_IN_SEARCH, b, 0), 0);
  ASSERT_EQ(kel120(r, input, "<"), 0);
  for (double c : cuts) ASSERT_EQ(kel121(r, c, -1), 0);
  if (missing_branch) {
    ASSERT_EQ(kel121(r, dsup_missing(), -1), 0);
  }
  ASSERT_EQ(kel122(r, -1), 0);
  ASSERT_EQ(kel12a(r), 0);
  ASSERT_EQ(kel126(r, 1, share), 0);
  ASSERT_EQ(kel12g(r, 1), 0);
  ASSERT_EQ(kel172(syltree::node(ctx, node_id), r), 0);
}

// What the node statistics task leaves for node 1 before its surrogates are searched: its class
// weights from the rows (weight 1 each) and the target's adjusted class factors.
void node_statistics(KelContext *ctx, const std::vector<std::vector<double>> &rows,
                     const std::vector<double> &factors = {1, 1}, int32_t node_id = 1) {
  void *stats = nullptr;
  ASSERT_EQ(kel155(syltree::node(ctx, node_id), KEL_SUB_TARGET_STATS, 0, &stats), 0);
  for (const auto &r : rows)
    ASSERT_EQ(kel48a(static_cast<KelClassNodeStats *>(stats), 1.0, 1.0, static_cast<int32_t>(r[0]), INT32_MIN, -1, -1,
                     nullptr),
              0);
  void *target = nullptr;
  ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_TARGET, &target), 0);
  auto *ct = static_cast<KelClassTarget *>(target);
  ct->flags |= KEL_CLAT_AFACT_VALID;
  auto *f = reinterpret_cast<double *>(reinterpret_cast<char *>(ct) + ct->offset[KEL_CLAT_AFACT]);
  for (size_t k = 0; k < factors.size(); ++k) f[k] = factors[k];
}

// The surrogate-rule memory of node 1, seeded with the primary rule's largest-branch share.
KelMemr *memory(KelContext *ctx, double share, int32_t branches) {
  ctx->tgen->surrogate_count = 5;
  ctx->tgen->maximum_branches = static_cast<int16_t>(branches);
  EXPECT_EQ(kel744(ctx, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(kel982(ctx->primary_rules, ctx, share, 1, 0), 0);
  return ctx->primary_rules;
}

// One node's surrogate pass: the SURROGATE_BEGIN record and a sample per candidate, fed rows whose
// column p - 1 holds position p.
struct Pass {
  KelContext *ctx;
  SylSurrogateBeginTask *begin = nullptr;
  std::vector<SylSurrogateSampleTask *> samples;
  // by_variable 0: the slots come from a slot table (here position p in column p - 1 again).
  Pass(KelContext *c, int64_t n, int32_t classes, const std::vector<int32_t> &candidates, int32_t by_variable = 1)
      : ctx(c) {
    int64_t bytes = 0, end = 0;
    EXPECT_EQ(syl342(n, classes, &bytes, &end), 0);
    begin = static_cast<SylSurrogateBeginTask *>(syl_rday_take(ctx, bytes));
    EXPECT_EQ(syl348(begin, bytes, ctx, 0, 1, 0, 0, n, classes, -1, kY, by_variable), 0);
    const int32_t slots[] = {INT32_MIN, 0, 1, 2, 3, 4, 5};
    if (!by_variable) {
      EXPECT_EQ(syl351(begin, 0, slots), 0);
    }
    for (int32_t v : candidates) {
      EXPECT_EQ(syl362(n, &bytes, &end), 0);
      auto *s = static_cast<SylSurrogateSampleTask *>(syl_rday_take(ctx, bytes));
      EXPECT_EQ(syl369(s, bytes, ctx, begin, v, by_variable), 0);
      if (!by_variable) {
        EXPECT_EQ(syl371(s, 0, slots), 0);
      }
      samples.push_back(s);
    }
  }
  // Feeds the rows (row i with the weight factor factors[i], 1 without) and ends SURROGATE_BEGIN;
  // its end's answer.
  int feed(const std::vector<std::vector<double>> &rows, const std::vector<double> &factors = {}) {
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto &r = rows[i];
      const int rc = syl340(begin, 0, r.data(), i < factors.size() ? factors[i] : 1.0);
      EXPECT_TRUE(rc == 0 || rc == 1);
      if (rc != 0) continue;
      for (auto *s : samples) EXPECT_EQ(syl360(s, 0, r.data()), 0);
    }
    return syl344(ctx, begin, syltree::node(ctx, 1));
  }
  ~Pass() {
    for (auto *s : samples) {
      EXPECT_EQ(syl363(s), 0);
      syl_rday_give(ctx, s);
    }
    syl_rday_give(ctx, begin);
  }
};

// A target-by-input table of input v (column v - 1 of the rows) whose target is node 1's primary
// rule, fed the rows.  An interval input gets its range from the rows; a nominal or ordinal one a
// level table of levels 1 to `levels` (0 is the missing level).
struct Table {
  KelContext *ctx;
  int32_t v;
  KelTdxyPoolAccount account{nullptr, 0, 0};
  std::vector<double> block;
  void *t = nullptr;
  KelLevelTable *lt = nullptr;
  Table(KelContext *c, int32_t input, const std::vector<std::vector<double>> &rows, int32_t levels = 0)
      : ctx(c), v(input) {
    KelVariableSet *set = ctx->variable_set;
    const auto col = static_cast<size_t>(v - 1);
    if (levels > 0) {
      int64_t bytes = 0;
      kel600(levels + 2, 0, 8, &bytes);
      lt = static_cast<KelLevelTable *>(dsup_alloc(bytes));
      EXPECT_EQ(kel621(lt, bytes, 0, 8), 0);
      for (int32_t k = 0; k <= levels; ++k) {
        const std::string text = "L" + std::to_string(k);
        double code = 0;
        EXPECT_EQ(kel601(lt, text.data(), static_cast<int32_t>(text.size()), &code), 0);
      }
      EXPECT_EQ(kel675(set, v, lt), 0);
    } else {
      double lo = HUGE_VAL, hi = -HUGE_VAL;
      bool missing = false;
      for (const auto &r : rows) {
        if (wzmis(r[col])) {
          missing = true;
          continue;
        }
        lo = std::fmin(lo, r[col]);
        hi = std::fmax(hi, r[col]);
      }
      EXPECT_EQ(KelVsetIntStatBegin(set), 0);
      EXPECT_EQ(kel683(set, v, lo, hi), 0);
      if (missing) kelv58(set, v);
    }
    ctx->observation_count = static_cast<int64_t>(rows.size());
    ctx->tgen->maximum_atoms = 100;
    ctx->tgen->interval_bins = 100;
    ctx->tgen->minimum_category_size = 1;
    void *rule = nullptr;
    EXPECT_EQ(kel155(syltree::node(ctx, 1), KEL_SUB_RULES, 0, &rule), 0);
    int64_t bytes = 0, search = 0;
    EXPECT_EQ(KelTdxyBytesNeeded(ctx, -1, 0, -1, v, kY, static_cast<KelRule *>(rule), &bytes, &search), 0);
    block.resize(static_cast<size_t>(bytes / 8 + 1));
    t = block.data();
    EXPECT_EQ(KelTdxyInit(ctx, t, bytes, -1, 0, -1, v, kY, static_cast<KelRule *>(rule)), 0);
    for (const auto &r : rows) EXPECT_EQ(KelTdxyAccum(t, 0, r.data(), 1.0), 0);
    EXPECT_EQ(KelTdxyEnd(t), 0);
  }
  ~Table() {
    KelTdxyDestruct(t);
    if (lt != nullptr) kel675(ctx->variable_set, v, nullptr);
    dsup_free(lt);
  }
};

// The surrogate kept for input v: its agreement and rule (null when none).
KelRule *kept(KelMemr *m, int32_t v, double *agreement) {
  KelRule *r = nullptr;
  double worth = 0;
  int32_t rank = -1;
  if (KelMemrGetRulePtrGivenX(m, v, &r, &worth, &rank) != 0 || r == nullptr) return nullptr;
  kel102(r, agreement);
  return r;
}

int32_t branch_of(const KelRule *r, double x) {
  int32_t b = -1;
  kel099(r, x, &b);
  return b;
}

std::vector<double> cuts_of(const KelRule *r) {
  int32_t count = 0;
  const double *cuts = nullptr;
  EXPECT_EQ(kel118(r, &count, &cuts, nullptr), 0);
  return std::vector<double>(cuts, cuts + count);
}

// ----- rpart's surrogates ----------------------------------------------------------------------------
// Positions: Y 1, x 2, s1 3, s2 4 (interval), f 5 (nominal, levels 1 to 4).
struct RpartCase {
  std::vector<std::vector<double>> rows;
  struct Ref {
    int32_t v;
    double cut, agree;
  } refs[3];
  double primary_cut = 0, share = 0;
};

RpartCase rpart_case() {
  RpartCase c;
  for (const auto &r : csv("sylsur_rows")) c.rows.push_back({num(r[0]), num(r[1]), num(r[2]), num(r[3]), num(r[4])});
  const auto ref = csv("sylsur_ref");
  EXPECT_EQ(c.rows.size(), 60u);
  EXPECT_EQ(ref.size(), 4u);
  c.primary_cut = num(ref[0][1]);
  const int32_t position[] = {3, 5, 4};  // s1, f, s2 in rpart's order
  for (size_t k = 0; k < 3; ++k) c.refs[k] = {position[k], num(ref[k + 1][1]), num(ref[k + 1][2])};
  double left = 0;
  for (const auto &r : c.rows) left += r[1] < c.primary_cut;
  c.share = std::fmax(left, 60 - left) / 60;
  return c;
}

void nominal_f(KelContext *ctx) {
  ASSERT_GE(kel688(ctx->variable_set, 5, 0), 0);
  ctx->variable_set->nominalInputCount = 1;
  ctx->variable_set->maxNominalLevels = 5;
}

// Checks the memory against rpart: every surrogate, its cut or sides, its agreement and the rank.
void expect_rpart(KelMemr *m, const RpartCase &c) {
  for (size_t k = 0; k < 3; ++k) {
    const auto &ref = c.refs[k];
    double agreement = -1;
    const KelRule *r = kept(m, ref.v, &agreement);
    ASSERT_NE(r, nullptr) << ref.v;
    EXPECT_NEAR(agreement, ref.agree, 1e-12) << ref.v;
    int32_t input = 0;
    double ranking = 0;
    ASSERT_EQ(kel978(m, static_cast<int32_t>(k), &input, nullptr, &ranking), 0);
    EXPECT_EQ(input, ref.v) << "rank " << k;
    if (ref.v == 5) {
      // The side of each level as a digit, level 1 first: 1 with x below the cut.
      const int code = static_cast<int>(ref.cut);
      for (int level = 4, rest = code; level >= 1; --level, rest /= 10)
        EXPECT_EQ(branch_of(r, level), rest % 10) << "level " << level;
      continue;
    }
    const std::vector<double> cuts = cuts_of(r);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_NEAR(cuts[0], ref.cut, 1e-12) << ref.v;
    // Which side of the cut goes with x below its cut: rpart's surrogate rows say it by direction;
    // here the agreement decides, so take it from the rows.
    double same = 0;
    for (const auto &row : c.rows)
      if (!wzmis(row[static_cast<size_t>(ref.v - 1)]))
        same += (row[static_cast<size_t>(ref.v - 1)] < cuts[0]) == (row[1] < c.primary_cut);
    EXPECT_EQ(branch_of(r, cuts[0] - 1e-9), same / 60 > 0.5 ? 1 : 2) << ref.v;
  }
}

// Node 1 of the rpart case with its primary rule, statistics and surrogate-rule memory.
KelMemr *rpart_node(KelContext *ctx, const RpartCase &c) {
  make_pool(ctx);
  nominal_f(ctx);
  primary(ctx, 2, {c.primary_cut}, c.share);
  node_statistics(ctx, c.rows);
  return memory(ctx, c.share, 2);
}

// The surrogates of the sample search, or of the binned search, in the memory.
void search_rpart_node(KelContext *ctx, const RpartCase &c, KelMemr *m, bool binned) {
  if (binned) {
    for (int32_t v : {3, 4, 5}) {
      Table t(ctx, v, c.rows, v == 5 ? 4 : 0);
      ASSERT_EQ(SylSurBinGivenTdxy(ctx, t.t, m, &t.account, 0), 0) << v;
    }
    return;
  }
  Pass pass(ctx, 60, 2, {3, 4, 5});
  ASSERT_EQ(pass.feed(c.rows), 0);
  for (auto *s : pass.samples) ASSERT_EQ(syl251(ctx, s, m, nullptr, 0), 0);
}

TEST(SylSur, SearchesFindRpartsSurrogates) {
  const RpartCase c = rpart_case();
  for (bool binned : {false, true}) {
    with_tree(Vars{4, {}, false}, 2, [&](KelContext *ctx) {
      KelMemr *m = rpart_node(ctx, c);
      search_rpart_node(ctx, c, m, binned);
      SCOPED_TRACE(binned ? "binned" : "sample");
      expect_rpart(m, c);
    });
  }
}

// What a memory holds for an input: agreement, cuts, and the branch of each probe value.
struct Found {
  double agreement = -1;
  std::vector<double> cuts;
  std::vector<int32_t> branches;
};
Found found(KelMemr *m, int32_t v, bool nominal) {
  Found f;
  const KelRule *r = kept(m, v, &f.agreement);
  EXPECT_NE(r, nullptr) << v;
  if (r == nullptr) return f;
  if (nominal) {
    for (int32_t level = 1; level <= 4; ++level) f.branches.push_back(branch_of(r, level));
  } else {
    f.cuts = cuts_of(r);
    for (double cut : f.cuts) f.branches.push_back(branch_of(r, cut - 1e-9));
    f.branches.push_back(branch_of(r, f.cuts.back() + 1e-9));
  }
  return f;
}

// The batch procedure's surrogates of the same node (MAXSURROGATES 5): the same inputs in the same
// ranks, with the same cuts, sides and agreements.
TEST(SylSur, SameSurrogatesAsTheBatchProcedure) {
  const RpartCase c = rpart_case();
  const int32_t columns[] = {2, 4, 3};  // s1, f, s2 as rpart ranks them
  std::vector<Found> batch;
  std::vector<int32_t> batch_ranks;
  {
    kelsurr::SurrRun run(c.rows, {0, 2, 2, 2, 0}, 5);
    run.primary({c.primary_cut});
    ASSERT_EQ(kel799(run.ctx, 1), 0);
    for (int32_t col : columns) batch.push_back(found(run.ctx->primary_rules, run.pos[col], col == 4));
    for (int32_t k = 0; k < 3; ++k) {
      int32_t input = 0;
      ASSERT_EQ(kel978(run.ctx->primary_rules, k, &input, nullptr, nullptr), 0);
      for (int32_t col = 0; col < 5; ++col)
        if (run.pos[static_cast<size_t>(col)] == input) batch_ranks.push_back(col);
    }
  }
  with_tree(Vars{4, {}, false}, 2, [&](KelContext *ctx) {
    KelMemr *m = rpart_node(ctx, c);
    search_rpart_node(ctx, c, m, false);
    for (size_t k = 0; k < 3; ++k) {
      const int32_t col = columns[k];
      const Found ours = found(m, col + 1, col == 4);
      EXPECT_EQ(ours.agreement, batch[k].agreement) << col;
      EXPECT_EQ(ours.cuts, batch[k].cuts) << col;
      EXPECT_EQ(ours.branches, batch[k].branches) << col;
      int32_t input = 0;
      ASSERT_EQ(kel978(m, static_cast<int32_t>(k), &input, nullptr, nullptr), 0);
      EXPECT_EQ(input - 1, batch_ranks[k]) << k;
    }
  });
}

// Rows of a node split three ways on X1 (cuts 10 and 20; 5, 15 and 25 fall in branches 1, 2 and 3):
// {class, X1, X2} for each (X2 value, primary branch, count).
std::vector<std::vector<double>> three_way(const std::vector<std::array<double, 3>> &runs) {
  std::vector<std::vector<double>> rows;
  for (const auto &r : runs)
    for (int k = 0; k < static_cast<int>(r[2]); ++k)
      rows.push_back({static_cast<double>(rows.size() % 2), 5 + 10 * (r[1] - 1), r[0], 0, 0});
  return rows;
}

// A nominal input whose three categories each lie wholly on one of three branches agrees fully; the
// observations without a category count against it (sample: in the SURROGATE_BEGIN total; table:
// in the missing-value bin).
TEST(SylSur, ThreeCategoriesOnThreeBranches) {
  struct Case {
    double missing;  // rows per branch whose category is missing
    double agreement;
  } cases[] = {{0, 1.0}, {1, 0.75}};
  for (const Case &c : cases) {
    const auto rows = three_way({{1, 1, 3}, {2, 2, 3}, {3, 3, 3}, {0, 1, c.missing}, {0, 2, c.missing},
                                 {0, 3, c.missing}});
    for (bool binned : {false, true}) {
      with_tree(Vars{4, {}, false}, 2, [&](KelContext *ctx) {
        make_pool(ctx);
        ASSERT_GE(kel688(ctx->variable_set, 3, 0), 0);
        ctx->variable_set->nominalInputCount = 1;
        ctx->variable_set->maxNominalLevels = 4;
        primary(ctx, 2, {10, 20}, 1.0 / 3);
        node_statistics(ctx, rows);
        KelMemr *m = memory(ctx, 1.0 / 3, 3);
        if (binned) {
          Table t(ctx, 3, rows, 3);
          ASSERT_EQ(SylSurBinGivenTdxy(ctx, t.t, m, &t.account, 0), 0);
        } else {
          Pass pass(ctx, static_cast<int64_t>(rows.size()), 2, {3});
          ASSERT_EQ(pass.feed(rows), 0);
          ASSERT_EQ(syl251(ctx, pass.samples[0], m, nullptr, 0), 0);
        }
        double agreement = -1;
        const KelRule *r = kept(m, 3, &agreement);
        ASSERT_NE(r, nullptr) << binned;
        EXPECT_EQ(agreement, c.agreement) << binned << " " << c.missing;
        for (int32_t level = 1; level <= 3; ++level) EXPECT_EQ(branch_of(r, level), level) << binned;
        EXPECT_EQ(ctx->pass_pool_in_use, 0);
      });
    }
  }
}

// Values closer than 2^-26.5 admit no cut between them: the perfect cut goes, and the first of the
// two next best cuts (5 of 6 rows) is taken instead.
TEST(SylSur, NoCutBetweenNearlyEqualValues) {
  struct Case {
    double gap, cut, agreement;
  } cases[] = {{std::exp2(-26), 3 + std::exp2(-27), 1.0}, {std::exp2(-27), 2.5, 5.0 / 6}};
  for (const Case &c : cases) {
    const std::vector<std::vector<double>> rows = {{0, 5, 1}, {0, 5, 2}, {0, 5, 3}, {1, 15, 3 + c.gap},
                                                   {1, 15, 4}, {1, 15, 5}};
    with_tree(Vars{4, {}, false}, 2, [&](KelContext *ctx) {
      make_pool(ctx);
      primary(ctx, 2, {10}, 0.5);
      node_statistics(ctx, rows);
      KelMemr *m = memory(ctx, 0.5, 2);
      Pass pass(ctx, 6, 2, {3});
      ASSERT_EQ(pass.feed(rows), 0);
      ASSERT_EQ(syl251(ctx, pass.samples[0], m, nullptr, 0), 0);
      double agreement = -1;
      const KelRule *r = kept(m, 3, &agreement);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(agreement, c.agreement);
      EXPECT_EQ(cuts_of(r), std::vector<double>{c.cut});
    });
  }
}

// Three branches, cut greedily (worked by hand): interval 0 splits after level 2 (pair 1-3 keeps
// 11 of 16), its right part after level 3 (9 against 6); the left part cannot improve.  Kept
// weights 5 + 3 + 6 of 16.  The binned search takes the same cuts, rounded with a split precision.
TEST(SylSur, OrderedInputsAreCutGreedily) {
  // (X2 level, primary branch, rows)
  const auto rows = three_way({{1, 1, 3}, {2, 1, 2}, {2, 2, 1}, {3, 2, 3}, {4, 2, 1}, {4, 3, 1}, {5, 3, 3}, {6, 3, 2}});
  struct Case {
    const char *name;
    int32_t level;
    double shift;  // added to the values
    bool at_datum;
    bool binned;
    std::vector<double> cuts;
    int32_t precision = -1;  // SPLITPRECISION (binned search only)
    uint32_t option = 0;     // the search options' at-datum (0x2) or between (0x4) bit
  } cases[] = {
      {"ordinal", 1, 0, false, false, {3, 4}},
      {"interval", 2, 0.5, false, false, {3, 4}},
      {"interval at datum", 2, 0.5, true, false, {3.5 - 0.00001, 4.5 - 0.00001}},
      {"interval at datum by option", 2, 0.5, false, false, {3.5 - 0.00001, 4.5 - 0.00001}, -1, 0x2},
      {"interval between by option", 2, 0.5, false, false, {3, 4}, -1, 0x4},
      {"ordinal binned", 1, 0, false, true, {3, 4}},
      {"interval binned", 2, 0.25, false, true, {2.75, 3.75}},
      {"interval binned, precision 0", 2, 0.25, false, true, {3, 4}, 0},
  };
  for (const Case &c : cases) {
    auto shifted = rows;
    for (auto &r : shifted) r[2] += c.shift;
    with_tree(Vars{4, {}, false}, 2, [&](KelContext *ctx) {
      make_pool(ctx);
      ASSERT_GE(kel688(ctx->variable_set, 3, c.level), 0);
      if (c.at_datum) {
        EXPECT_EQ(kel68a(ctx->variable_set, 3), 0);
      }
      ctx->tgen->split_precision = c.precision;
      ctx->tgen->flag_word2 |= c.option;
      primary(ctx, 2, {10, 20}, 6.0 / 16);
      node_statistics(ctx, shifted);
      KelMemr *m = memory(ctx, 6.0 / 16, 3);
      if (c.binned) {
        Table t(ctx, 3, shifted, c.level == 1 ? 6 : 0);
        ASSERT_EQ(SylSurBinGivenTdxy(ctx, t.t, m, &t.account, 0), 0) << c.name;
      } else {
        Pass pass(ctx, 16, 2, {3});
        ASSERT_EQ(pass.feed(shifted), 0);
        ASSERT_EQ(syl251(ctx, pass.samples[0], m, nullptr, 0), 0) << c.name;
      }
      double agreement = -1;
      const KelRule *r = kept(m, 3, &agreement);
      ASSERT_NE(r, nullptr) << c.name;
      EXPECT_EQ(agreement, 14.0 / 16) << c.name;
      const std::vector<double> cuts = cuts_of(r);
      ASSERT_EQ(cuts.size(), 2u) << c.name;
      for (size_t k = 0; k < 2; ++k) EXPECT_NEAR(cuts[k], c.cuts[k], 1e-12) << c.name;
      EXPECT_EQ(branch_of(r, 2 + c.shift), 1) << c.name;
      EXPECT_EQ(branch_of(r, 3 + c.shift), 2) << c.name;
      EXPECT_EQ(branch_of(r, 4 + c.shift), 3) << c.name;
    });
  }
}

// Class 0 when class 1 weighs 2^-27: (3 + 2^-27) / 8 x 6 / 3.
const double kTiny0 = 0.75 + std::exp2(-29);

// SURROGATE_BEGIN places an observation only with a primary value, a class that exists and room
// in its arrays; the rest are counted as unplaced and reach no sample.
TEST(SylSur, BeginPlacesObservationsItCanPlace) {
  struct Case {
    const char *name;
    bool nominal_primary;
    double y, x;
    int rc;
    int32_t branch;  // recorded primary branch, from 0
  } cases[] = {
      {"missing", false, 0, -1, 1, 0},  // x -1: the missing value
      {"interval zero", false, 1, 0.0, 0, 0},
      {"right branch", false, 1, 15, 0, 1},
      {"no such class", false, 2, 15, 1, 0},
      {"negative class", false, -1, 15, 1, 0},
      {"class not a number", false, std::nan(""), 15, 1, 0},
      {"nominal level 0", true, 0, 0, 1, 0},
      {"nominal level unlisted", true, 0, 3, 1, 0},
      {"nominal level 2", true, 0, 2, 0, 1},
  };
  for (const Case &c : cases) {
    with_tree(Vars{4, {}, false}, 2, [&](KelContext *ctx) {
      make_pool(ctx);
      if (c.nominal_primary) {
        ASSERT_GE(kel688(ctx->variable_set, 2, 0), 0);
        int64_t bytes = 0;
        ASSERT_EQ(kel097(8, KEL_RULE_NOMINAL, KEL_MV_USE_IN_SEARCH, 4, 0, &bytes), 0);
        auto *r = static_cast<KelRule *>(dsup_alloc(bytes));
        ASSERT_EQ(kel107(r, bytes, KEL_RULE_NOMINAL, KEL_MV_USE_IN_SEARCH, 8, 0), 0);
        ASSERT_EQ(kel114(r, 2, 2), 0);
        ASSERT_EQ(kel115(r, 1, 1), 0);
        ASSERT_EQ(kel115(r, 2, 2), 0);
        ASSERT_EQ(kel116(r), 0);
        ASSERT_EQ(kel126(r, 1, 0.5), 0);
        ASSERT_EQ(kel12g(r, 1), 0);
        ASSERT_EQ(kel172(syltree::node(ctx, 1), r), 0);
      } else {
        primary(ctx, 2, {10}, 0.5);
      }
      Pass pass(ctx, 4, 2, {3});
      const double x = c.x == -1 ? dsup_missing() : c.x;
      const std::vector<double> row = {c.y, x, 7.0, 0, 0};
      EXPECT_EQ(syl340(pass.begin, 0, row.data(), 2.0), c.rc) << c.name;
      int64_t recorded = -1;
      double *weights = nullptr;
      int32_t *branches = nullptr;
      ASSERT_EQ(syl345(pass.begin, &recorded, &weights, &branches), 0);
      EXPECT_EQ(recorded, c.rc == 0 ? 1 : 0) << c.name;
      EXPECT_EQ(pass.begin->unplaced, c.rc == 0 ? 0 : 1) << c.name;
      if (c.rc == 0) {
        EXPECT_EQ(branches[0], c.branch) << c.name;
        EXPECT_EQ(weights[0], 2.0) << c.name;
      }
    });
  }
}

// The arrays hold their capacity and no more: a fourth placed observation of three is not
// recorded, and a sample refuses a value past its capacity.
TEST(SylSur, NothingIsWrittenPastTheCapacity) {
  with_tree(Vars{4, {}, false}, 2, [&](KelContext *ctx) {
    make_pool(ctx);
    primary(ctx, 2, {10}, 0.5);
    Pass pass(ctx, 3, 2, {3});
    const std::vector<double> row = {0, 5, 7, 0, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(syl340(pass.begin, 0, row.data(), 1.0), i < 3 ? 0 : 1) << i;
    EXPECT_EQ(pass.begin->recorded, 3);
    EXPECT_EQ(pass.begin->unplaced, 2);
    EXPECT_EQ(pass.begin->total_weight, 3.0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(syl360(pass.samples[0], 0, row.data()), i < 3 ? 0 : -387) << i;
    vekhost::clear_conditions();
  });
}

// The end of SURROGATE_BEGIN puts the weights on the node's class basis (worked by hand): rows of
// class 0 and 1 in node 1 weigh N = (6, 2); five are recorded, W = (3, 2); factor k = adjusted
// factor k x (sum W / sum N) x N[k] / W[k].  Without unplaced rows, the by-variable flag or priors
// the weights stay; with priors in force they take the adjusted factors alone.  A class recorded
// with 2^-27 of weight gets factor 0.
TEST(SylSur, EndWeighsByClass) {
  struct Case {
    const char *name;
    int32_t by_variable;
    bool unplaced;  // three class-0 rows without a primary value
    bool priors;
    std::vector<double> factors, tiny, weights;
    int rc;
  } cases[] = {
      {"as recorded", 0, false, false, {2, 0.5}, {}, {1, 1, 1, 1, 1}, 0},
      {"priors", 0, false, true, {2, 0.5}, {}, {2, 2, 2, 0.5, 0.5}, 0},
      {"unplaced rows", 0, true, false, {1, 1}, {}, {1.25, 1.25, 1.25, 0.625, 0.625}, 0},
      {"unplaced rows, factors", 0, true, false, {2, 0.5}, {}, {2.5, 2.5, 2.5, 0.3125, 0.3125}, 0},
      {"by variable", 1, false, false, {1, 1}, {}, {1.25, 1.25, 1.25, 0.625, 0.625}, 0},
      {"tiny class", 1, false, false, {1, 1}, {1, 1, 1, std::exp2(-27), 0}, {kTiny0, kTiny0, kTiny0, 0, 0}, 0},
  };
  for (const Case &c : cases) {
    with_tree(Vars{4, {}, false}, 2, [&](KelContext *ctx) {
      make_pool(ctx);
      primary(ctx, 2, {10}, 0.5);
      std::vector<std::vector<double>> rows = {{0, 5, 1}, {0, 5, 2}, {0, 15, 3}, {1, 15, 4}, {1, 5, 5}};
      std::vector<std::vector<double>> node_rows = rows;
      for (int k = 0; k < 3; ++k) node_rows.push_back({0, 5, 6});
      if (c.unplaced)
        for (int k = 0; k < 3; ++k) rows.push_back({0, dsup_missing(), 6});
      for (auto &r : rows) r.resize(5, 0.0);
      node_statistics(ctx, node_rows, c.factors);
      if (c.priors) {
        ctx->tgen->flag_word1 |= KEL_F1_PRIORSPLIT;
        void *target = nullptr;
        ASSERT_EQ(kel183(ctx->tree, KEL_SLOT_TARGET, &target), 0);
        auto *ct = static_cast<KelClassTarget *>(target);
        ct->flags = (ct->flags & ~KEL_CLAT_MODE_MASK) | KEL_CLAT_MODE_EXPLICIT;
      }
      Pass pass(ctx, 10, 2, {}, c.by_variable);
      // Rows 4 and 5 hold class 1; "tiny" weighs them 2^-27 and 0 (0 is not above 2^-26.5 either).
      std::vector<double> factors(rows.size(), 1.0);
      for (size_t k = 0; k < c.tiny.size(); ++k) factors[k] = c.tiny[k];
      EXPECT_EQ(pass.feed(rows, factors), c.rc) << c.name;
      int64_t recorded = 0;
      double *weights = nullptr;
      ASSERT_EQ(syl345(pass.begin, &recorded, &weights, nullptr), 0);
      ASSERT_EQ(recorded, 5) << c.name;
      double total = 0;
      for (int k = 0; k < 5; ++k) {
        EXPECT_DOUBLE_EQ(weights[k], c.weights[static_cast<size_t>(k)]) << c.name << " " << k;
        total += c.weights[static_cast<size_t>(k)];
      }
      double total_weight = -1;
      ASSERT_EQ(syl346(pass.begin, nullptr, nullptr, nullptr, nullptr, nullptr, &total_weight), 0);
      EXPECT_DOUBLE_EQ(total_weight, total) << c.name;
      EXPECT_EQ(ctx->pass_pool_in_use, pass.begin->header.byte_length + 264) << c.name;
    });
  }
}

// Fewer than two observations: the end answers 1 and changes nothing; an interval target keeps
// its weights.
TEST(SylSur, EndWithoutClassesOrObservations) {
  for (int32_t classes : {2, 0}) {
    with_tree(Vars{4, {}, false}, classes, [&](KelContext *ctx) {
      make_pool(ctx);
      primary(ctx, 2, {10}, 0.5);
      Pass pass(ctx, 4, classes, {});
      const std::vector<std::vector<double>> one = {{0, 5, 1, 0, 0}};
      const std::vector<std::vector<double>> three = {{0, 5, 1, 0, 0}, {1, 5, 1, 0, 0}, {0.5, 15, 1, 0, 0}};
      const auto &rows = classes == 0 ? three : one;
      EXPECT_EQ(pass.feed(rows, {3, 3, 3}), classes == 0 ? 0 : 1);
      double *weights = nullptr;
      ASSERT_EQ(syl345(pass.begin, nullptr, &weights, nullptr), 0);
      for (size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(weights[k], 3.0);
      EXPECT_NE(pass.begin->flags & SYL_TSUR_ENDED, 0);
    });
  }
}

// The sorted sample: values ascending with the position of each value's SURROGATE_BEGIN entry; a
// nominal input drops its categories below MINCATSIZE whole (sizes 5, 2 and 4 with MINCATSIZE 3:
// 9 values, 2 categories); too few usable values give 1 (a single observation keeps its count).
TEST(SylSur, SampleSortsAndKeepsCategoriesOfTheLeastSize) {
  struct Case {
    const char *name;
    std::vector<double> levels;
    int rc;
    int64_t count;
    int32_t categories;
  } cases[] = {
      {"sizes 5, 2, 4", {3, 1, 2, 1, 3, 1, 3, 2, 1, 3, 1}, 0, 9, 2},
      {"all below the size", {1, 2, 1, 2}, 1, 0, 0},
      {"all missing", {0, 0, 0}, 1, 0, 0},
      {"one observation", {1}, 1, 1, 0},
  };
  for (const Case &c : cases) {
    with_tree(Vars{4, {}, false}, 2, [&](KelContext *ctx) {
      make_pool(ctx);
      ctx->tgen->minimum_category_size = 3;
      ASSERT_GE(kel688(ctx->variable_set, 3, 0), 0);
      primary(ctx, 2, {10}, 0.5);
      std::vector<std::vector<double>> rows;
      std::vector<double> factors;
      for (size_t i = 0; i < c.levels.size(); ++i) {
        rows.push_back({0, i % 3 == 0 ? 15.0 : 5.0, c.levels[i], 0, 0});
        factors.push_back(static_cast<double>(i) + 1);  // the weight names the row
      }
      Pass pass(ctx, 20, 2, {3});
      pass.feed(rows, factors);
      int64_t count = -1;
      double *values = nullptr, *weights = nullptr;
      int64_t *positions = nullptr;
      int32_t *branches = nullptr;
      int32_t categories = -1;
      EXPECT_EQ(syl365(pass.samples[0], &count, &values, &positions, &weights, &branches, &categories), c.rc)
          << c.name;
      EXPECT_EQ(count, c.count) << c.name;
      EXPECT_EQ(categories, c.categories) << c.name;
      if (c.rc != 0) {
        EXPECT_EQ(values, nullptr);
        return;
      }
      for (int64_t k = 0; k < count; ++k) {
        EXPECT_TRUE(k == 0 || values[k - 1] <= values[k]) << c.name;
        const auto row = static_cast<size_t>(weights[positions[k]]) - 1;
        EXPECT_EQ(c.levels[row], values[k]) << c.name << " " << k;
        EXPECT_EQ(branches[positions[k]], row % 3 == 0 ? 1 : 0) << c.name << " " << k;
      }
    });
  }
}

// Kind 24: a node without rules, or whose rule has a branch of its own for missing values, needs
// no surrogate search.
TEST(SylSur, SurrogateCheck) {
  struct Case {
    int32_t node;
    bool missing_branch;
    int32_t answer;
  } cases[] = {{2, false, 0}, {1, true, 0}, {1, false, 1}};
  for (const Case &c : cases) {
    with_tree(Vars{4, {}, false}, 2, [&](KelContext *ctx) {
      primary(ctx, 2, {10}, 0.5, c.missing_branch);
      int32_t answer = -1;
      EXPECT_EQ(syl349(ctx, 0, c.node, 0, &answer), 0);
      EXPECT_EQ(answer, c.answer) << c.node << " " << c.missing_branch;
    });
  }
}

// A refused pool request in a search gives -374, gives every block back and leaves no rule
// reserved in the memory.
TEST(SylSur, RefusedPoolRequestsLeaveNothing) {
  const RpartCase c = rpart_case();
  struct Case {
    int32_t v;
    bool binned;
    int requests;  // the search's pool requests
  } cases[] = {{3, false, 6}, {5, false, 5}, {3, true, 3}, {5, true, 1}};
  for (const Case &k : cases) {
    for (int refused = 1; refused <= k.requests; ++refused) {
      with_tree(Vars{4, {}, false}, 2, [&](KelContext *ctx) {
        KelMemr *m = rpart_node(ctx, c);
        auto *pool = static_cast<vekhost::HostPool *>(ctx->pass_pool);
        int rc = 0;
        int64_t in_use = 0;
        if (k.binned) {
          Table t(ctx, k.v, c.rows, k.v == 5 ? 4 : 0);
          in_use = ctx->pass_pool_in_use;
          pool->refuse_request = pool->stats.requests + refused;
          pool->refuse_once = true;
          rc = SylSurBinGivenTdxy(ctx, t.t, m, &t.account, 0);
        } else {
          Pass pass(ctx, 60, 2, {k.v});
          pass.feed(c.rows);
          in_use = ctx->pass_pool_in_use;
          pool->refuse_request = pool->stats.requests + refused;
          pool->refuse_once = true;
          rc = syl251(ctx, pass.samples[0], m, nullptr, 0);
          EXPECT_EQ(syl363(pass.samples[0]), 0);
        }
        pool->refuse_request = -1;
        EXPECT_EQ(rc, -374) << k.v << " " << k.binned << " " << refused;
        EXPECT_EQ(ctx->pass_pool_in_use, k.binned ? in_use : 0) << k.v << " " << k.binned << " " << refused;
        int32_t ranked = -1, pending = 0;
        ASSERT_EQ(kel972(m, &ranked, &pending, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(ranked, 0);
        EXPECT_EQ(pending, 0);  // no rule slot left reserved
        vekhost::clear_conditions();
      });
    }
  }
}

// The task family feeds a node's SURROGATE_BEGIN task and then its samples: an observation that
// SURROGATE_BEGIN cannot place reaches no sample.  Kind 25 is sized by its record, with the end's
// two per-class arrays as a peak.
TEST(SylSur, FamilyFeedsTheSamplesWhatBeginKept) {
  with_tree(Vars{4, {}, false}, 2, [&](KelContext *ctx) {
    make_pool(ctx);
    primary(ctx, 2, {10}, 0.5);
    Pass pass(ctx, 8, 2, {3, 4});
    KelNode *node = syltree::node(ctx, 1);
    SylTask second{pass.samples[1], node, 1, 0, 0, SYL_KIND_SURROGATE_SEARCH, nullptr};
    SylTask first{pass.samples[0], node, 1, 0, 0, SYL_KIND_SURROGATE_SEARCH, &second};
    SylTask begin{pass.begin, node, 1, 0, 0, SYL_KIND_SURROGATE_BEGIN, &first};
    std::vector<std::vector<double>> rows = {{0, 5, 1, 4, 0}, {0, dsup_missing(), 2, 5, 0}, {1, 15, 3, 6, 0}};
    for (size_t i = 0; i < rows.size(); ++i)
      ASSERT_EQ(syl_task_input_entries(ctx, &begin, 2.0, static_cast<int64_t>(i), 5, rows[i].data()), 0);
    EXPECT_EQ(pass.begin->recorded, 2);
    EXPECT_EQ(pass.begin->unplaced, 1);
    EXPECT_EQ(pass.begin->total_weight, 4.0);
    const double kept[2][2] = {{1, 3}, {4, 6}};
    for (size_t k = 0; k < 2; ++k) {
      ASSERT_EQ(pass.samples[k]->count, 2);
      const auto *values = reinterpret_cast<const double *>(reinterpret_cast<const char *>(pass.samples[k]) +
                                                            pass.samples[k]->values_offset);
      EXPECT_EQ(values[0], kept[k][0]);
      EXPECT_EQ(values[1], kept[k][1]);
    }
    SylTaskSetup setup{};
    setup.kind = SYL_KIND_SURROGATE_BEGIN;
    setup.node = node;
    setup.slot = -1;
    setup.sample_size = 8;
    setup.class_count = 2;
    ASSERT_EQ(syl_task_any_bytes(ctx, &setup, nullptr), 0);
    int64_t bytes = 0, end = 0;
    ASSERT_EQ(syl342(8, 2, &bytes, &end), 0);
    EXPECT_EQ(setup.record_bytes, bytes);
    EXPECT_EQ(setup.peak_bytes, 32);
    EXPECT_EQ(setup.kind, SYL_KIND_SURROGATE_BEGIN);
  });
}

// Kinds 25 and 26 started through the family on a node whose SURROGATE_BEGIN and surrogate search
// are wanted: kind 25 sizes the samples that follow it, one sample per candidate input until none
// is left, the rows go to them, and the end of kind 25 keeps its record for the samples.
TEST(SylSur, FamilyStartsTheSurrogateChain) {
  with_tree(Vars{3, {}, false}, 2, [&](KelContext *ctx) {
    make_pool(ctx);
    primary(ctx, 2, {10}, 0.5);
    SylNodeTasks *t = nullptr;
    ASSERT_EQ(syl423(ctx, 1, 0, nullptr, &t), 0);
    for (int k = 0; k < SYL_KIND_SLOTS; ++k) t->state[k] = SYL_ZERO;
    t->state[SYL_KIND_SURROGATE_CHECK] = SYL_FINISH;
    t->state[SYL_KIND_SURROGATE_BEGIN] = SYL_ACTIVE;
    t->state[SYL_KIND_SURROGATE_SEARCH] = SYL_WANT;
    t->active_count = t->want_count = 1;
    ASSERT_EQ(syl306(t, ctx->variable_set, 2), 0);  // X1 is the node's split input
    SylTaskSetup setup{};
    ASSERT_EQ(syl_task_any_struct_init(ctx, &setup), 0);
    setup.target_position = kY;  // the fixture's variable set keeps no index of its roles
    setup.node = syltree::node(ctx, 1);
    setup.node_id = 1;
    setup.slot = -1;
    setup.class_count = 2;
    setup.list_mode = 1;
    setup.sample_size = 10;
    setup.kind = SYL_KIND_SURROGATE_BEGIN;
    setup.split_inputs = setup.surrogate_inputs = INT32_MIN;
    ASSERT_EQ(syl_task_any_bytes(ctx, &setup, nullptr), 0);
    std::vector<SylTask> entries;
    entries.reserve(8);
    while (setup.kind != SYL_KIND_NONE) {
      setup.record = syl_rday_take(ctx, setup.record_bytes);
      ASSERT_NE(setup.record, nullptr);
      const int32_t kind = setup.kind;
      ASSERT_EQ(syl_task_any_init(ctx, &setup, nullptr), 0) << kind;
      if (setup.kind == SYL_KIND_NONE) break;
      entries.push_back(SylTask{setup.record, setup.node, 1, 0, 0, kind, nullptr});
      setup.kind = static_cast<int32_t>(setup.next_kind);
    }
    // SURROGATE_BEGIN, then a sample per input the node offers as a candidate: never X1.
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(setup.surrogate_inputs, static_cast<int32_t>(entries.size()) - 1);
    for (size_t k = 0; k + 1 < entries.size(); ++k) entries[k].next = &entries[k + 1];
    std::vector<std::vector<double>> rows = {{0, 5, 1, 4, 0, 0}, {1, 15, 2, 5, 0, 0}, {0, dsup_missing(), 3, 6, 0, 0}};
    for (size_t i = 0; i < rows.size(); ++i)
      ASSERT_EQ(syl_task_input_entries(ctx, &entries[0], 1.0, static_cast<int64_t>(i), 6, rows[i].data()), 0);
    std::vector<int32_t> variables;
    for (size_t k = 1; k < entries.size(); ++k) {
      auto *sample = static_cast<SylSurrogateSampleTask *>(entries[k].record);
      int32_t variable = 0;
      ASSERT_EQ(syl366(sample, nullptr, &variable, nullptr), 0);
      variables.push_back(variable);
      EXPECT_EQ(sample->count, 2) << variable;  // the row without X1 is not fed
    }
    EXPECT_EQ(variables[0], 3);
    EXPECT_EQ(variables[1], 4);
    EXPECT_EQ(std::count(variables.begin(), variables.end(), 2), 0);
    node_statistics(ctx, rows);
    SylNodeEndState end{};
    syl_task_end_state_reset(&end);
    ASSERT_EQ(syl_task_any_finish(ctx, &entries[0], &end, nullptr), 0);
    EXPECT_EQ(end.surrogate_begin, 0);
    EXPECT_EQ(end.search_bits, SYL_END_SURROGATE);
    EXPECT_NE(entries[0].record, nullptr);
    EXPECT_NE(static_cast<SylSurrogateBeginTask *>(entries[0].record)->flags & SYL_TSUR_ENDED, 0);
    for (auto &e : entries) syl_rday_give(ctx, e.record);
    EXPECT_EQ(ctx->pass_pool_in_use, 0);
  });
}

}  // namespace

// The end of a surrogate task through the task family: with something to search the node's
// surrogate memory is made, seeded with the primary rule's share, and holds X2's perfect
// surrogate (cut 3.5, agreement 1, by hand); when the node's SURROGATE_BEGIN kept too few rows
// (begin flag 1) nothing is searched and no memory is made.  Either way the input is marked
// surrogate-searched and the sample goes back to the pass pool.
TEST(SylSur, SurrogateTaskEndSearchesAndMarksTheInput) {
  const std::vector<std::vector<double>> rows = {{0, 5, 1}, {0, 5, 2}, {0, 5, 3},
                                                 {1, 15, 4}, {1, 15, 5}, {1, 15, 6}};
  for (int32_t begin_flag : {0, 1}) {
    with_tree(Vars{4, {}, false}, 2, [&](KelContext *ctx) {
      make_pool(ctx);
      ctx->tgen->surrogate_count = 5;
      ctx->tgen->maximum_branches = 2;
      primary(ctx, 2, {10}, 0.5, false, kLeaf);
      node_statistics(ctx, rows, {1, 1}, kLeaf);
      SylNodeTasks *t = nullptr;
      ASSERT_EQ(syl423(ctx, kLeaf, 0, nullptr, &t), 0);
      KelNode *node = syltree::node(ctx, kLeaf);
      int64_t in_use = 0;
      {
        int64_t bytes = 0, end = 0;
        ASSERT_EQ(syl342(6, 2, &bytes, &end), 0);
        auto *begin = static_cast<SylSurrogateBeginTask *>(syl_rday_take(ctx, bytes));
        ASSERT_EQ(syl348(begin, bytes, ctx, 0, kLeaf, 0, 0, 6, 2, -1, kY, 1), 0);
        ASSERT_EQ(syl362(6, &bytes, &end), 0);
        auto *s = static_cast<SylSurrogateSampleTask *>(syl_rday_take(ctx, bytes));
        ASSERT_EQ(syl369(s, bytes, ctx, begin, 3, 1), 0);
        for (const auto &r : rows) {
          ASSERT_EQ(syl340(begin, 0, r.data(), 1.0), 0);
          ASSERT_EQ(syl360(s, 0, r.data()), 0);
        }
        ASSERT_EQ(syl344(ctx, begin, node), 0);
        in_use = ctx->pass_pool_in_use;
        SylTask entry{s, node, kLeaf, 0, 0, SYL_KIND_SURROGATE_SEARCH, nullptr};
        ASSERT_EQ(syl_task_surrogate_finish(ctx, &entry, begin_flag), 0) << begin_flag;
        EXPECT_EQ(entry.record, nullptr);
        EXPECT_LT(ctx->pass_pool_in_use, in_use);
        EXPECT_NE(*syl_tnod_word(t, 3) & SYL_IN_SURROGATE_DONE, 0u) << begin_flag;
        EXPECT_EQ(*syl_tnod_word(t, 2) & SYL_IN_SURROGATE_DONE, 0u);
        syl_rday_give(ctx, begin);
      }
      int32_t memories = -1;
      ASSERT_EQ(kel154(node, KEL_SUB_RULE_MEMORY, &memories), 0);
      EXPECT_EQ(memories, begin_flag == 0 ? 1 : 0);
      if (begin_flag != 0) return;
      void *block = nullptr;
      ASSERT_EQ(kel155(node, KEL_SUB_RULE_MEMORY, 0, &block), 0);
      auto *m = static_cast<KelMemr *>(block);
      EXPECT_EQ(m->worth_limit, 0.5);
      double agreement = -1;
      const KelRule *r = kept(m, 3, &agreement);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(agreement, 1.0);
      EXPECT_EQ(cuts_of(r), std::vector<double>{3.5});
    });
  }
}
