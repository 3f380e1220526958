// Whole growing runs on a small table whose trees are determined: node identifiers, parents,
// depths, cuts and every node's figures against an independent computation
// (testdata/kelgrow_stats_ref.h from tools/refdata/make_grow_run_ref.py), and the worth of the
// winning rules against SciPy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelgrow_run.h"
#include "kel/grow/kelmbud.h"
#include "kel/grow/kelregn.h"
#include "kel/grow/testdata/kelgrow_stats_ref.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

using growrunref::Node;

bool near(double a, double b, double tol = 1e-12) { return std::fabs(a - b) <= tol * (1 + std::fabs(b)); }

std::string program(const std::string &options, const std::string &target, const std::string &more,
                    const std::string &inputs = "x1 x2 x3") {
  return "libname gs 'kel/grow/testdata';\n"
         "proc kel data=gs.grow_stats " +
         options + ";\n  " + target + ";\n  input " + inputs + " / level=interval;\n" + more + "run;\n";
}

const char *const kClassTarget = "target c / level=nominal";
const char *const kIntervalTarget = "target t / level=interval";

KelRule *primary_rule(KelContext *ctx, int32_t id) {
  void *r = nullptr;
  KelNode *n = kel_grow_node(ctx, id);
  return n != nullptr && kel155(n, KEL_SUB_RULES, 0, &r) == 0 ? static_cast<KelRule *>(r) : nullptr;
}

// The name of the rule's input, lower case.
std::string input_name(KelContext *ctx, const KelRule *rule) {
  int32_t v = 0;
  if (kel103(rule, nullptr, nullptr, &v, nullptr, nullptr, nullptr) != 0) return "?";
  char name[40] = {};
  int32_t len = 0;
  if (kel663(ctx->variable_set, v, 32, &len, name, 0, nullptr, nullptr) != 0) return "?";
  std::string s(name, static_cast<size_t>(len));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int32_t branch_of(const KelRule *rule, double x) {
  int32_t b = -1;
  return kel099(rule, x, &b) == 0 ? b : -1;
}

// The rule takes input x<input>, sends lo to the first branch and hi to the second.
void expect_cut(KelContext *ctx, const KelRule *rule, int input, double lo, double hi) {
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(input_name(ctx, rule), "x" + std::to_string(input));
  EXPECT_EQ(branch_of(rule, lo), 1) << lo;
  EXPECT_EQ(branch_of(rule, hi), 2) << hi;
}

template <typename T>
T *target_stats(KelContext *ctx, int32_t id) {
  void *s = nullptr;
  kel155(kel_grow_node(ctx, id), KEL_SUB_TARGET_STATS, 0, &s);
  return static_cast<T *>(s);
}

KelClassTarget *class_target(KelContext *ctx) {
  void *d = nullptr;
  kel183(ctx->tree, KEL_SLOT_TARGET, &d);
  return static_cast<KelClassTarget *>(d);
}

enum class Priors { None, Equal, Explicit };

struct Case {
  const char *name;
  bool interval, freq;
  Priors priors;
  const Node *ref;
  size_t count;
};

template <size_t N>
Case make(const char *name, bool interval, bool freq, Priors p, const Node (&ref)[N]) {
  return {name, interval, freq, p, ref, N};
}

// Every node of the grown tree against the reference: identifiers in the driver's order, parents,
// depths, cuts, N, W and the target figures; posteriors under the priors from the node's class
// weights and the target's prior factors, and the goodness read from them.
void check_tree(KelContext *ctx, const Case &c) {
  KelTgen *g = nullptr;
  ASSERT_EQ(kel550(ctx->tgen, &g), 0);
  KelTrov *ov = kel_grow_overview(ctx);
  ASSERT_NE(ov, nullptr);
  EXPECT_EQ(ov->node_count, static_cast<int32_t>(c.count));
  EXPECT_EQ(g->largest_id, static_cast<int32_t>(c.count));
  const double root_w = c.ref[0].w;
  double *factors = nullptr;
  if (!c.interval) {
    uint32_t mode = 0;
    ASSERT_GE(kel506(class_target(ctx), nullptr, nullptr, nullptr, &factors, nullptr, &mode), 0);
    ASSERT_NE(factors, nullptr);
    EXPECT_TRUE(mode & KEL_CLAT_PRIORS_IN_FORCE);
  }
  for (size_t i = 0; i < c.count; ++i) {
    const Node &r = c.ref[i];
    SCOPED_TRACE("node " + std::to_string(r.id));
    KelNgen *x = kel_grow_ngen(ctx, r.id);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->parent_id, r.parent);
    EXPECT_EQ(x->depth, r.depth);
    EXPECT_TRUE(x->ngen_flags & KEL_NGEN_STATS_DONE);
    EXPECT_EQ(x->train_count, r.n);
    EXPECT_EQ(x->train_weight, r.w);
    if (r.input > 0) {
      EXPECT_EQ(x->child_count, 2);
      EXPECT_EQ(x->first_child_id, r.first);
      expect_cut(ctx, primary_rule(ctx, r.id), r.input, r.lo, r.hi);
    } else {
      EXPECT_LE(x->child_count, 0);
    }
    if (c.interval) {
      double total = 0, mean = 0, variance = 0;
      ASSERT_GE(kel339(target_stats<KelIntervalNodeStats>(ctx, r.id), &total, &mean, &variance, nullptr), 0);
      EXPECT_TRUE(near(mean, r.mean)) << mean << " vs " << r.mean;
      EXPECT_TRUE(near(variance, r.var)) << variance << " vs " << r.var;
      EXPECT_EQ(x->train_total, r.w);
      EXPECT_TRUE(near(x->node_share, r.w / root_w));
      EXPECT_TRUE(near(x->train_spare, r.var));
      EXPECT_TRUE(near(x->train_profit, r.mean));
      continue;
    }
    double *weights = nullptr;
    ASSERT_EQ(kel493(target_stats<KelClassNodeStats>(ctx, r.id), &weights, nullptr, nullptr), 0);
    const double *want = c.priors == Priors::Equal ? r.eq : c.priors == Priors::Explicit ? r.ex : nullptr;
    double q[3], adjusted = 0;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(weights[k], r.cls[k]);
      adjusted += weights[k] * factors[k];
    }
    for (int k = 0; k < 3; ++k) {
      q[k] = weights[k] * factors[k] / adjusted;
      EXPECT_TRUE(near(q[k], want != nullptr ? want[k] : r.cls[k] / r.w)) << k << ": " << q[k];
    }
    int best = 0;
    double sq = 0;
    for (int k = 0; k < 3; ++k) {
      if (q[k] > q[best] + 3.0517578125e-05) best = k;
      sq += q[k] * (1 - q[k]);
    }
    EXPECT_EQ(x->predicted_class, best);
    EXPECT_TRUE(near(x->train_spare, q[best]));
    EXPECT_TRUE(near(x->train_total, adjusted));
    EXPECT_TRUE(near(x->node_share, std::fmin(adjusted / root_w, 1.0)));
    const double error = sq * x->node_share;
    EXPECT_TRUE(near(x->train_extra, error < 2.2737367544323216e-13 ? 0 : error));
  }
}

TEST(KelGrowStats, GrownTreesMatchTheReferenceNodeByNode) {
  const Case cases[] = {
      make("class", false, false, Priors::None, growrunref::kClass),
      make("class, frequency", false, true, Priors::None, growrunref::kClassFreq),
      make("class, equal priors", false, false, Priors::Equal, growrunref::kClass),
      make("class, frequency, explicit priors", false, true, Priors::Explicit, growrunref::kClassFreq),
      make("interval", true, false, Priors::None, growrunref::kInterval),
      make("interval, frequency", true, true, Priors::None, growrunref::kIntervalFreq),
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string more;
    if (c.freq) more += "  freq f;\n";
    if (c.priors == Priors::Equal) more += "  priors equal;\n";
    if (c.priors == Priors::Explicit) more += "  priors A=0.5 B=0.3 C=0.2;\n";
    const std::string opts = std::string("criterion=") + (c.interval ? "variance" : "gini") +
                             " maxdepth=3 maxbranch=2 nsurrs=0 leafsize=1 splitsize=2";
    int32_t leaves = 0;
    GrowRun run = kel_grow_run(program(opts, c.interval ? kIntervalTarget : kClassTarget, more), [&](KelContext *ctx) {
      check_tree(ctx, c);
      leaves = kel_grow_overview(ctx)->leaf_count;
    });
    ASSERT_EQ(run.grown, 1) << run.log;
    int32_t want_leaves = 0;
    for (size_t i = 0; i < c.count; ++i) want_leaves += c.ref[i].input == 0;
    EXPECT_EQ(leaves, want_leaves);
    EXPECT_EQ(run.status, 1012);
    EXPECT_EQ(run.count, want_leaves);
  }
}

}  // namespace

namespace {

// The impurity and variance worth of the root's split of a reference tree, from its first three
// nodes: the Gini reduction sum of s_b (I0 - I_b), or the weighted variance reduction (SS - within) / W.
double gini_worth(const Node *t) {
  auto impurity = [](const Node &n) {
    double i = 1;
    for (double c : n.cls) i -= (c / n.w) * (c / n.w);
    return i;
  };
  return impurity(t[0]) - t[1].w / t[0].w * impurity(t[1]) - t[2].w / t[0].w * impurity(t[2]);
}
double variance_worth(const Node *t) { return (t[0].var * t[0].w - t[1].var * t[1].w - t[2].var * t[2].w) / t[0].w; }

// The root's winning rule: its stored worth is SciPy's chi-square or F statistic, its -log10
// p-value (less the Kass multiplier where that adjustment is on, the default), or the impurity or
// variance reduction on the reference nodes; evaluating the same rule again at the root gives it back.
TEST(KelGrowStats, WinningRuleWorthAgreesWithScipyAndWithItsEvaluation) {
  struct Worth {
    const char *options;
    bool interval, freq;
    int input;
    double lo, hi, want;
  };
  auto test = [](const char *o, bool interval, bool freq, const growrunref::Test &t, double want) {
    return Worth{o, interval, freq, t.input, t.lo, t.hi, want};
  };
  auto tree = [](const char *o, bool interval, bool freq, const Node *t, double want) {
    return Worth{o, interval, freq, t[0].input, t[0].lo, t[0].hi, want};
  };
  using namespace growrunref;
  const Worth cases[] = {
      test("criterion=probchisq padjust=none", false, false, kRootChi, kRootChi.logworth),
      test("criterion=probchisq padjust=none", false, true, kRootChiFreq, kRootChiFreq.logworth),
      test("criterion=chisq", false, false, kRootChi, kRootChi.statistic),
      test("criterion=chisq", false, true, kRootChiFreq, kRootChiFreq.statistic),
      test("criterion=probf padjust=none", true, false, kRootF, kRootF.logworth),
      test("criterion=probf padjust=none", true, true, kRootFFreq, kRootFFreq.logworth),
      test("criterion=f", true, true, kRootFFreq, kRootFFreq.statistic),
      test("criterion=probchisq", false, true, kRootChiFreq, kRootChiFreq.kass),
      test("criterion=probchisq padjust=kass depth", false, false, kRootChi, kRootChi.kass),
      test("criterion=probf", true, false, kRootF, kRootF.kass),
      test("criterion=probf", true, true, kRootFFreq, kRootFFreq.kass),
      tree("criterion=gini", false, false, kClass, gini_worth(kClass)),
      tree("criterion=gini", false, true, kClassFreq, gini_worth(kClassFreq)),
      tree("criterion=variance", true, false, kInterval, variance_worth(kInterval)),
      tree("criterion=variance", true, true, kIntervalFreq, variance_worth(kIntervalFreq)),
  };
  for (const Worth &c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.freq ? ", frequency" : ""));
    const std::string opts = std::string(c.options) + " maxdepth=1 maxbranch=2 nsurrs=0 leafsize=1 splitsize=2";
    double stored = 0, again = 0;
    GrowRun run = kel_grow_run(
        program(opts, c.interval ? kIntervalTarget : kClassTarget, c.freq ? "  freq f;\n" : ""), [&](KelContext *ctx) {
          const int32_t root = kel_grow_overview(ctx)->root_id;
          KelRule *rule = primary_rule(ctx, root);
          expect_cut(ctx, rule, c.input, c.lo, c.hi);
          ASSERT_EQ(kel106(rule, &stored, KEL_RULE_STAT_WORTH), 0);
          ASSERT_EQ(kel087(ctx, root, rule), 0);
          ASSERT_EQ(kel106(rule, &again, KEL_RULE_STAT_WORTH), 0);
        });
    ASSERT_EQ(run.grown, 1) << run.log;
    EXPECT_TRUE(near(again, stored)) << again << " vs stored " << stored;
    EXPECT_TRUE(near(stored, c.want, 1e-9)) << stored << " vs " << c.want;
  }
}

}  // namespace

namespace {

// The driver's stopping rules and surrogate rules through the statements: a node exactly at the
// split size is split and one below it is not; MAXDEPTH=0 or a constant input keeps the root alone
// (growing goes on to the assessment); NSURRS=0 attaches no surrogate rules, NSURRS=2 at most two
// per split node, on the same tree.
TEST(KelGrowStats, StoppingRulesAndSurrogatesThroughTheStatements) {
  struct Stop {
    const char *options;
    std::vector<int32_t> split;  // the split nodes, all others leaves
    int32_t surrogates;          // the most kind-6 rules per split node (-1: not looked at)
    const char *inputs = "x1 x2 x3";
  };
  // Node 3 holds N = 55 rows.
  const Stop cases[] = {
      {"maxdepth=3 splitsize=55", {1, 3}, -1},
      {"maxdepth=3 splitsize=56", {1}, -1},
      {"maxdepth=0 splitsize=2", {}, -1},
      {"maxdepth=3 splitsize=2", {}, -1, "k"},  // a constant input: the root cannot be split
      {"maxdepth=3 splitsize=2 nsurrs=0", {1, 2, 3, 4, 6, 7}, 0},
      {"maxdepth=3 splitsize=2 nsurrs=2", {1, 2, 3, 4, 6, 7}, 2},
  };
  for (const Stop &c : cases) {
    SCOPED_TRACE(std::string(c.options) + ", input " + c.inputs);
    const std::string opts = std::string("criterion=gini maxbranch=2 leafsize=1 ") + c.options;
    int32_t most = 0;
    GrowRun run = kel_grow_run(program(opts, kClassTarget, "", c.inputs), [&](KelContext *ctx) {
      const KelTrov *ov = kel_grow_overview(ctx);
      EXPECT_EQ(ov->node_count, static_cast<int32_t>(1 + 2 * c.split.size()));
      for (int32_t id = 1; id <= ov->node_count; ++id) {
        SCOPED_TRACE(id);
        KelNgen *x = kel_grow_ngen(ctx, id);
        ASSERT_NE(x, nullptr);
        const bool split = std::find(c.split.begin(), c.split.end(), id) != c.split.end();
        EXPECT_EQ(x->child_count > 0, split);
        EXPECT_TRUE(x->ngen_flags & KEL_NGEN_STATS_DONE);
        // Kind 6 counts the primary rule first, then the surrogates.
        int32_t rules = 0;
        ASSERT_EQ(kel154(kel_grow_node(ctx, id), KEL_SUB_SURROGATES, &rules), 0);
        EXPECT_EQ(rules > 0, split);
        if (rules - 1 > most) most = rules - 1;
      }
      // The same root cut as without the stopping rules.
      if (!c.split.empty()) expect_cut(ctx, primary_rule(ctx, 1), growrunref::kClass[0].input,
                                       growrunref::kClass[0].lo, growrunref::kClass[0].hi);
    });
    ASSERT_EQ(run.grown, 1) << run.log;
    EXPECT_EQ(run.count, static_cast<int64_t>(1 + c.split.size()));
    EXPECT_EQ(run.log.find("root node only") != std::string::npos, c.split.empty()) << run.log;
    if (c.surrogates >= 0) {
      EXPECT_EQ(most, c.surrogates);
    }
  }
}

}  // namespace

namespace {

// A class whose prior is 0 loses its rows when the data are read: the tree is grown on the other
// classes (A 28 and B 25 rows), whose prior factors carry the priors 0.6 and 0.4.
TEST(KelGrowStats, ZeroPriorDropsItsClassRows) {
  auto check = [](KelContext *ctx) {
    KelNgen *root = kel_grow_ngen(ctx, 1);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->train_count, 53);
    EXPECT_EQ(root->train_weight, 53);
    double *weights = nullptr, *factors = nullptr;
    ASSERT_EQ(kel493(target_stats<KelClassNodeStats>(ctx, 1), &weights, nullptr, nullptr), 0);
    ASSERT_GE(kel506(class_target(ctx), nullptr, nullptr, nullptr, &factors, nullptr, nullptr), 0);
    const double want_w[3] = {28, 25, 0}, want_f[3] = {53 * 0.6 / 28, 53 * 0.4 / 25, 0};
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(weights[k], want_w[k]) << k;
      EXPECT_TRUE(near(factors[k], want_f[k])) << k << ": " << factors[k];
    }
    EXPECT_EQ(root->predicted_class, 0);
    EXPECT_TRUE(near(root->train_spare, 0.6));
  };
  GrowRun run = kel_grow_run(program("criterion=gini maxdepth=0", kClassTarget, "  priors A=0.6 B=0.4 C=0;\n"), check);
  ASSERT_EQ(run.grown, 1) << run.log;
  EXPECT_EQ(run.count, 1);
}

}  // namespace
