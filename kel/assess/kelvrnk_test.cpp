// Variable importance on hand-made plants whose splits carry their gains in the nodes' cache:
// the ranking by the square root of the gains, surrogates adding agreement x gain, the order of
// inputs without gain by their split counts, a surrogate without agreement, a root alone, and the
// importance computed once per model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/host.h"
#include "kel/assess/keleval.h"
#include "kel/assess/kelevalo.h"
#include "kel/assess/kelvrnk.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltplant_testutil.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

using kelt::Plant;

namespace {

// Inputs X1 .. X4 (variables 1 to 4) and the target T (variable 5, not ranked).
void add_variables(KelContext *ctx) {
  int64_t bytes = 0;
  ASSERT_EQ(kel640(8, &bytes), 0);
  void *block = dsup_alloc(bytes);
  ASSERT_EQ(kel670(block, bytes), 0);
  auto *set = static_cast<KelVariableSet *>(block);
  for (const char *name : {"X1", "X2", "X3", "X4", "T"}) {
    int32_t v = 0;
    ASSERT_EQ(kel674(set, static_cast<int32_t>(std::string(name).size()), name, &v), 0);
    ASSERT_GE(kel687(set, v, name[0] == 'T' ? 2 : 15), 0);
  }
  ctx->variable_set = set;
}

KelRule *rule_on(int32_t input, bool surrogate, double agreement) {
  int64_t bytes = 0;
  EXPECT_EQ(kel097(2, 1, 0, 0, surrogate ? 1 : 0, &bytes), 0);
  auto *r = static_cast<KelRule *>(dsup_alloc(bytes));
  EXPECT_EQ(kel107(r, bytes, 1, 0, 2, surrogate ? 1 : 0), 0);
  r->input = input;
  r->branches = 2;
  r->flags |= KEL_RULE_INPUT_SET | KEL_RULE_BRANCHES_FIXED;
  r->agreement = agreement;
  return r;
}

// A split of a node on an input with its cached gain, and surrogates (input, agreement).
void split(Plant &p, int32_t id, int32_t input, double gain, std::vector<std::pair<int32_t, double>> surrogates = {}) {
  KelNode *n = p.node(id);
  ASSERT_EQ(kel170(n, KEL_SUB_RULES, rule_on(input, false, 0), 2, nullptr), 0);
  ASSERT_EQ(kel168(n, 1), 0);
  for (auto [w, a] : surrogates) ASSERT_EQ(kel170(n, KEL_SUB_SURROGATES, rule_on(w, true, a), 2, nullptr), 0);
  KelNgen *x = p.ngen(id);
  for (int32_t k = 0; k < x->stat_slot_count; ++k) x->train_stats[k] = dsup_missing();
  x->train_stats[0] = gain;
}

struct Ranked {
  std::vector<int32_t> rank, splits, surrogates;
  std::vector<double> importance;
  uint16_t flags = 0;
};
Ranked ranked(Plant &p) {
  void *cap = nullptr;
  EXPECT_EQ(kel183(p.ctx->tree, KEL_SLOT_IMPORTANCE, &cap), 0);
  auto *r = static_cast<KelVariableImportance *>(cap);
  int32_t n = 0, *rank = nullptr, *ns = nullptr, *nu = nullptr;
  double *imp = nullptr;
  EXPECT_EQ(kel793(r, &n, &rank, &ns, nullptr, &nu, &imp, nullptr), 0);
  EXPECT_EQ(n, 4);
  Ranked out;
  out.flags = r->flags;
  out.rank.assign(rank, rank + r->varcount);
  out.splits.assign(ns, ns + r->varcount);
  out.surrogates.assign(nu, nu + r->varcount);
  out.importance.assign(imp, imp + r->varcount);
  return out;
}

}  // namespace

TEST(KelVrnk, RankingByGainsAndSplitCounts) {
  struct Case {
    const char *what;
    double gain1, gain2, gain4;
    std::vector<std::pair<int32_t, double>> surrogates1;
    std::vector<int32_t> rank;
    std::vector<double> importance;
    uint16_t flags;
  };
  const Case cases[] = {
      // X1 splits the root (gain 9), X2 node 2 (gain 4), X3 stands in for X1 with agreement 0.5
      // (4.5); node 4 splits on X2 again without gain.
      {"gains", 9, 4, 0, {{3, 0.5}}, {1, 3, 2, 4, 5}, {1, std::sqrt(4.5) / 3, 2.0 / 3, 0, 0}, 0},
      // No gain anywhere: X2 with two splits before X1 with one, X3 and X4 with none; T last.
      {"no gain", 0, 0, 0, {}, {2, 1, 3, 4, 5}, {0, 0, 0, 0, -4096}, KEL_VRNK_ALL_ZERO},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Plant p({{1, 0, 2, 2}, {2, 1, 4, 2}, {3, 1, -1, 0}, {4, 2, 6, 2}, {5, 2, -1, 0}, {6, 4, -1, 0}, {7, 4, -1, 0}});
    add_variables(p.ctx);
    split(p, 1, 1, k.gain1, k.surrogates1);
    split(p, 2, 2, k.gain2);
    split(p, 4, 2, k.gain4);
    ASSERT_EQ(kel083(p.ctx), 0);
    Ranked r = ranked(p);
    EXPECT_EQ(r.rank, k.rank);
    ASSERT_EQ(r.importance.size(), k.importance.size());
    for (size_t i = 0; i < r.importance.size(); ++i) EXPECT_NEAR(r.importance[i], k.importance[i], 1e-15) << i;
    EXPECT_EQ(r.flags & (KEL_VRNK_ALL_ZERO | KEL_VRNK_NONE), k.flags);
    // Counts travel with their variables.
    for (size_t i = 0; i < r.rank.size(); ++i) {
      const int32_t v = r.rank[i];
      EXPECT_EQ(r.splits[i], v == 1 ? 1 : v == 2 ? 2 : 0) << v;
      EXPECT_EQ(r.surrogates[i], v == 3 && !k.surrogates1.empty() ? 1 : 0) << v;
    }
    // Computed once per model: the overview marks it, a second call changes nothing.
    EXPECT_NE(p.overview()->overview_flags & KEL_TROV_IMPORTANCE_DONE, 0u);
    p.ngen(1)->train_stats[0] = 100;
    ASSERT_EQ(kel083(p.ctx), 0);
    EXPECT_EQ(ranked(p).rank, k.rank);
  }
}

TEST(KelVrnk, NothingToRank) {
  {
    // A surrogate whose agreement is unset takes the plant's contribution back: nothing is ranked.
    Plant p({{1, 0, 2, 2}, {2, 1, 4, 2}, {3, 1, -1, 0}, {4, 2, -1, 0}, {5, 2, -1, 0}});
    add_variables(p.ctx);
    split(p, 1, 1, 9);
    split(p, 2, 2, 4, {{3, -1}});
    vekhost::clear_conditions();
    EXPECT_EQ(kel083(p.ctx), 1);
    vekhost::clear_conditions();
    Ranked r = ranked(p);
    EXPECT_EQ(r.rank, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(r.splits, (std::vector<int32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(r.importance, (std::vector<double>{0, 0, 0, 0, -4096}));
    EXPECT_EQ(r.flags & (KEL_VRNK_ALL_ZERO | KEL_VRNK_NONE), KEL_VRNK_ALL_ZERO | KEL_VRNK_NONE);
  }
  {
    // A root alone: nothing to rank, no record is made.
    Plant p({{1, 0, -1, 0}});
    add_variables(p.ctx);
    EXPECT_EQ(kel083(p.ctx), 1);
    void *cap = nullptr;
    EXPECT_EQ(kel183(p.ctx->tree, KEL_SLOT_IMPORTANCE, &cap), 1);
  }
  {
    // Without validation statistics the validation vector is not there.
    Plant p({{1, 0, 2, 2}, {2, 1, -1, 0}, {3, 1, -1, 0}});
    add_variables(p.ctx);
    split(p, 1, 4, 1);
    ASSERT_EQ(kel083(p.ctx), 0);
    void *cap = nullptr;
    ASSERT_EQ(kel183(p.ctx->tree, KEL_SLOT_IMPORTANCE, &cap), 0);
    double *valid = nullptr;
    EXPECT_EQ(kel793(static_cast<KelVariableImportance *>(cap), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     &valid),
              1);
    EXPECT_EQ(ranked(p).rank[0], 4);
  }
}

TEST(KelVrnk, FiguresAsArrays) {
  Plant p({{1, 0, 2, 2}, {2, 1, 4, 2}, {3, 1, -1, 0}, {4, 2, -1, 0}, {5, 2, -1, 0}});
  add_variables(p.ctx);
  split(p, 1, 1, 9, {{3, 0.5}});
  split(p, 2, 2, 4);
  for (int16_t surrogates : {0, 1}) {
    p.ctx->tgen->surrogate_count = surrogates;
    int32_t n = 0, c = 0;
    ASSERT_EQ(kel08d(p.ctx, &n, &c), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(c, surrogates ? 3 : 2);  // no validation importance
    std::vector<int32_t> positions(4), codes(static_cast<size_t>(c));
    std::vector<double> values(static_cast<size_t>(4 * c));
    ASSERT_EQ(kel08c(p.ctx, 4, positions.data(), c, codes.data(), 0, values.data()), 0);
    EXPECT_EQ(positions, (std::vector<int32_t>{1, 3, 2, 4}));
    if (surrogates) {
      EXPECT_EQ(codes, (std::vector<int32_t>{1, 2, 3}));
      // Column by column: split counts, surrogate counts, importance.
      EXPECT_EQ(values, (std::vector<double>{1, 0, 1, 0, 0, 1, 0, 0, 1, std::sqrt(4.5) / 3, 2.0 / 3, 0}));
    } else {
      EXPECT_EQ(codes, (std::vector<int32_t>{1, 3}));
    }
    vekhost::clear_conditions();
    EXPECT_EQ(kel08c(p.ctx, 3, nullptr, c, nullptr, 1, nullptr), -388);
    EXPECT_EQ(kel08c(p.ctx, 4, nullptr, c + 1, codes.data(), 1, nullptr), -388);
    vekhost::clear_conditions();
  }
}
