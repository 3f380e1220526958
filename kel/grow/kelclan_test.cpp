#include <cstring>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kel/grow/kelclan.h"
#include "kel/grow/kelgrow_testing.h"

namespace {

using growtest::Block;
using growtest::raised;

// A class-target descriptor and one node's statistics, each in a block of its exact size.
struct Node {
  Node(int32_t n, int32_t d, int32_t groups = 0, int tallies = 0) {
    int64_t bytes = 0;
    EXPECT_EQ(kel500(n, d, 0, &bytes), 0);
    target = std::make_unique<Block>(bytes);
    EXPECT_EQ(kel508(ct(), n, d, 0, 0, 0, bytes), 0);
    EXPECT_EQ(kel479(ct(), groups, tallies, &bytes), 0);
    stats = std::make_unique<Block>(bytes);
    EXPECT_EQ(kel484(s(), ct(), groups, tallies, bytes), 0);
  }
  KelClassTarget *ct() { return target->as<KelClassTarget>(); }
  KelClassNodeStats *s() { return stats->as<KelClassNodeStats>(); }
  void priors(const std::vector<double> &class_weights, const std::vector<double> &priors) {
    double *p = nullptr;
    kel476(ct(), nullptr, &p, nullptr);
    for (size_t i = 0; i < class_weights.size(); ++i) p[i] = class_weights[i];
    ASSERT_EQ(kel475(ct()), 0);
    kel506(ct(), nullptr, &p, nullptr, nullptr, nullptr, nullptr);
    for (size_t i = 0; i < priors.size(); ++i) p[i] = priors[i];
    ASSERT_EQ(kel515(ct(), KEL_CLAT_MODE_EXPLICIT), 0);
  }
  std::unique_ptr<Block> target, stats;
};

struct Row {
  int32_t cls;
  double frequency, weight;
};

std::vector<double> head(const double *p, int n) { return {p, p + n}; }

void expect_near(const std::vector<double> &got, const std::vector<double> &want, const char *what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-15) << what << " [" << i << "]";
}

// The finished training figures of a node: frequency, weight, rows, and each class's weight and rows.
void expect_training(KelClassNodeStats *s, double f, double w, double n, const std::vector<double> &weights,
                     const std::vector<double> &counts) {
  double got_f = 0, got_w = 0, got_n = 0, *got_weights = nullptr, *got_counts = nullptr;
  EXPECT_EQ(kel483(s, &got_f, &got_w, &got_n, nullptr, nullptr), 0);
  EXPECT_EQ(got_f, f);
  EXPECT_EQ(got_w, w);
  EXPECT_EQ(got_n, n);
  EXPECT_EQ(kel493(s, &got_weights, &got_counts, nullptr), 0);
  const int k = static_cast<int>(weights.size());
  EXPECT_EQ(head(got_weights, k), weights);
  EXPECT_EQ(head(got_counts, k), counts);
}

TEST(ClassNodeStats, SizesAndConstruction) {
  struct Case {
    int32_t n, d, groups;
    int tallies;
    int64_t bytes;
  };
  const Case cases[] = {{2, 0, 0, 0, 200 + 8 * 12}, {3, 2, 0, 1, 200 + 8 * 15 + 32}, {2, 0, 3, 1, 200 + 8 * 12 + 96 + 32}};
  for (const auto &k : cases) {
    Node node(k.n, k.d, k.groups, k.tallies);
    EXPECT_EQ(node.stats->size, k.bytes);
    KelClassNodeStats *s = node.s();
    EXPECT_EQ(s->flags, k.tallies ? 1 : 0);
    EXPECT_EQ(s->decisions, k.d == 0 ? k.n : k.d);
    EXPECT_TRUE(wzmis(s->train_hits) && wzmis(s->valid_hits));
    int32_t cells = -1;
    double *table = nullptr;
    EXPECT_EQ(kel478(s, &cells, &table), k.groups ? 0 : 1);
    EXPECT_EQ(cells, k.groups * k.n);
    EXPECT_EQ(table == nullptr, k.groups == 0);
  }
  Node node(2, 0);
  int64_t bytes = 0;
  kel479(node.ct(), 0, 0, &bytes);
  Block small(bytes - 8);
  auto before = small.snapshot();
  EXPECT_EQ(kel484(small.as<KelClassNodeStats>(), node.ct(), 0, 0, small.size), -323);
  EXPECT_EQ(small.snapshot(), before);
  // The descriptor's own checks come first.
  EXPECT_EQ(kel479(reinterpret_cast<KelClassTarget *>(node.s()), 0, 0, &bytes), -390);
  EXPECT_EQ(kel479(node.ct(), -1, 0, &bytes), -388);
  growtest::clear();
}

TEST(ClassNodeStats, UnitRowsAddedAtOnceEqualTheRowsOneByOne) {
  // Rows of weight 1 (class 0 three times, class 2 twice) one by one and as counts, after a row of
  // weight 0.5 in both: the same frequency, weights and counts.
  Node one(3, 0), many(3, 0);
  ASSERT_EQ(kel48b(one.s(), 0), 0);
  ASSERT_EQ(kel48b(many.s(), 0), 0);
  ASSERT_EQ(kel48a(one.s(), 0.5, 0.5, 1, -1, 0, -1, nullptr), 0);
  ASSERT_EQ(kel48a(many.s(), 0.5, 0.5, 1, -1, 0, -1, nullptr), 0);
  for (int32_t cls : {0, 2, 0, 2, 0}) ASSERT_EQ(kel48a(one.s(), 1, 1, cls, -1, 0, -1, nullptr), 0);
  ASSERT_EQ(kel_clan_add_unit_rows(many.s(), 0, 3), 0);
  ASSERT_EQ(kel_clan_add_unit_rows(many.s(), 2, 2), 0);
  ASSERT_EQ(kel490(one.s()), 0);
  ASSERT_EQ(kel490(many.s()), 0);
  for (Node *node : {&one, &many}) expect_training(node->s(), 5.5, 5.5, 6, {3.0, 0.5, 2.0}, {3, 1, 2});
  // A class outside the target, and statistics with groups (which need each row's group): 323.
  EXPECT_EQ(kel_clan_add_unit_rows(many.s(), 3, 1), -323);
  EXPECT_TRUE(raised(323));
  Node grouped(2, 0, 2);
  ASSERT_EQ(kel48b(grouped.s(), 0), 0);
  EXPECT_EQ(kel_clan_add_unit_rows(grouped.s(), 0, 1), -323);
  growtest::clear();
}

TEST(ClassNodeStats, RowsAddedTogetherEqualTheRowsOneByOneToTheBit) {
  // Weights whose sums depend on the order they are taken in (1e16 swallows a lone 1 but not two):
  // the rows together give each sum as the rows one by one give it, after a row added before.
  const double w[] = {0.1, 1e16, 1, 0.7, 1, 3.5, 1e-300, 0.3};
  const int32_t cls[] = {2, 0, 0, 2, 0, 1, 2, 0};
  Node one(3, 0), many(3, 0);
  for (Node *node : {&one, &many}) {
    ASSERT_EQ(kel48b(node->s(), 0), 0);
    ASSERT_EQ(kel48a(node->s(), 0.25, 0.25, 1, -1, 0, -1, nullptr), 0);
  }
  for (int i = 0; i < 8; ++i) ASSERT_EQ(kel48a(one.s(), w[i], w[i], cls[i], -1, 0, -1, nullptr), 0);
  int32_t added = -1;
  ASSERT_EQ(kel_clan_add_rows(many.s(), 8, w, cls, &added), 0);
  EXPECT_EQ(added, 8);
  // A class outside the target anywhere among the rows: 323, and nothing added.
  const int32_t bad[] = {0, 3};
  EXPECT_EQ(kel_clan_add_rows(many.s(), 2, w, bad, &added), -323);
  EXPECT_TRUE(raised(323));
  EXPECT_EQ(added, 0);
  ASSERT_EQ(kel490(one.s()), 0);
  ASSERT_EQ(kel490(many.s()), 0);
  double f[2], tw[2], n[2], *weights[2], *counts[2];
  for (int k = 0; k < 2; ++k) {
    KelClassNodeStats *s = (k == 0 ? one : many).s();
    ASSERT_EQ(kel483(s, &f[k], &tw[k], &n[k], nullptr, nullptr), 0);
    ASSERT_EQ(kel493(s, &weights[k], &counts[k], nullptr), 0);
  }
  EXPECT_EQ(std::memcmp(&f[0], &f[1], sizeof f[0]), 0);
  EXPECT_EQ(std::memcmp(&tw[0], &tw[1], sizeof tw[0]), 0);
  EXPECT_EQ(n[1], 9);
  EXPECT_EQ(std::memcmp(weights[0], weights[1], 3 * sizeof(double)), 0);
  EXPECT_EQ(head(counts[1], 3), (std::vector<double>{4, 2, 3}));
  EXPECT_EQ(weights[1][0], (((1e16 + 1) + 1) + 0.3));
  // Statistics with groups need each row's group.
  Node grouped(2, 0, 2);
  ASSERT_EQ(kel48b(grouped.s(), 0), 0);
  EXPECT_EQ(kel_clan_add_rows(grouped.s(), 1, w, cls + 1, &added), -323);
  growtest::clear();
}

TEST(ClassNodeStats, TwoClassRowsTogetherEqualTheRowsOneByOne) {
  // Two classes: whole weights (bag counts, -0, 2^20), after a first row that leaves whole sums or
  // not, and weights whose sums depend on the order of the additions (2^53 beside ones, a one
  // beside fractions), an even and an odd number of rows: every sum to the bit.
  struct Case {
    std::vector<double> w;
    double before;  // the first row's weight (class 1), added one by one to both
  };
  const std::vector<Case> cases = {
      {{1, 2, 0, 3, 1, 1, 4, 2}, 1},
      {{1, 2, 0, 3, 1, 1, 4}, 2},
      {{-0.0, 0x1p20, 1, -0.0, 0x1p20}, 0},
      {{0x1p53, 1, 1, 1}, 0},
      {{1, 1.5e-16, 1.5e-16, 1.5e-16, 1.5e-16, 1.5e-16, 1.5e-16, 1.5e-16, 1.5e-16, 1.5e-16}, 0},
      {{3, 1, 2, 1}, 0.5},
      {{3, 1, 2, 1}, -0.0},
  };
  for (const Case &c : cases) {
    const auto n = static_cast<int32_t>(c.w.size());
    std::vector<int32_t> cls(c.w.size());
    for (int32_t i = 0; i < n; ++i) cls[static_cast<size_t>(i)] = (i * 7 / 3) % 2;
    Node one(2, 0), many(2, 0);
    for (Node *node : {&one, &many}) {
      ASSERT_EQ(kel48b(node->s(), 0), 0);
      ASSERT_EQ(kel48a(node->s(), c.before, c.before, 1, -1, 0, -1, nullptr), 0);
    }
    for (int32_t i = 0; i < n; ++i)
      ASSERT_EQ(kel48a(one.s(), c.w[static_cast<size_t>(i)], c.w[static_cast<size_t>(i)], cls[static_cast<size_t>(i)],
                       -1, 0, -1, nullptr),
                0);
    int32_t added = -1;
    ASSERT_EQ(kel_clan_add_rows(many.s(), n, c.w.data(), cls.data(), &added), 0);
    EXPECT_EQ(added, n);
    ASSERT_EQ(kel490(one.s()), 0);
    ASSERT_EQ(kel490(many.s()), 0);
    double f[2], tw[2], tn[2], *weights[2], *counts[2];
    for (int k = 0; k < 2; ++k) {
      KelClassNodeStats *s = (k == 0 ? one : many).s();
      ASSERT_EQ(kel483(s, &f[k], &tw[k], &tn[k], nullptr, nullptr), 0);
      ASSERT_EQ(kel493(s, &weights[k], &counts[k], nullptr), 0);
    }
    EXPECT_EQ(std::memcmp(&f[0], &f[1], sizeof f[0]), 0) << "rows " << n << ": " << f[0] << " against " << f[1];
    EXPECT_EQ(std::memcmp(&tw[0], &tw[1], sizeof tw[0]), 0) << "rows " << n;
    EXPECT_EQ(std::memcmp(&tn[0], &tn[1], sizeof tn[0]), 0) << "rows " << n;
    EXPECT_EQ(std::memcmp(weights[0], weights[1], 2 * sizeof(double)), 0)
        << "rows " << n << ": " << weights[0][0] << " " << weights[0][1] << " against " << weights[1][0] << " "
        << weights[1][1];
    EXPECT_EQ(std::memcmp(counts[0], counts[1], 2 * sizeof(double)), 0) << "rows " << n;
  }
  growtest::clear();
}

TEST(ClassNodeStats, TrainingRowsGivePosteriorsUnderPriors) {
  // Five classes (class 2 never seen), rows with frequencies and weights; the weight passed is
  // frequency x weight.  Figures from pandas (groupby sums) on the same rows.
  const Row rows[] = {{0, 1, 1.0}, {1, 2, 0.5}, {3, 1, 2.0}, {3, 3, 1.0}, {4, 1, 0.25}, {0, 2, 1.5}, {1, 1, 1.0}};
  Node node(5, 0);
  ASSERT_EQ(kel48b(node.s(), 0), 0);
  for (const auto &r : rows) ASSERT_EQ(kel48a(node.s(), r.frequency, r.frequency * r.weight, r.cls, -1, 0, -1, nullptr), 0);
  ASSERT_EQ(kel490(node.s()), 0);
  expect_training(node.s(), 11, 11.25, 7, {4.0, 2.0, 0.0, 5.0, 0.25}, {2, 2, 0, 2, 1});
  EXPECT_EQ(node.s()->flags & (KEL_CLAN_TRAIN_FINISHED | KEL_CLAN_TRAIN_OPEN), KEL_CLAN_TRAIN_FINISHED);

  // Without priors the posteriors are the class shares.
  double post[5];
  ASSERT_EQ(kel481(node.s(), node.ct(), 5, post, nullptr), 0);
  expect_near(head(post, 5), {4 / 11.25, 2 / 11.25, 0, 5 / 11.25, 0.25 / 11.25}, "shares");
  // Priors (1, 2, 3, 2, 2) / 10 over the same training data: the class that was never seen keeps
  // nothing, the others share in proportion to their priors.
  node.priors({4.0, 2.0, 0.0, 5.0, 0.25}, {1, 2, 3, 2, 2});
  ASSERT_EQ(kel481(node.s(), node.ct(), 5, post, nullptr), 0);
  expect_near(head(post, 5), {0.14285714285714285, 0.2857142857142857, 0, 0.2857142857142857, 0.2857142857142857}, "posteriors");
}

TEST(ClassNodeStats, PosteriorsAndDecisionValues) {
  struct Case {
    std::vector<double> weights;
    std::vector<double> factors;  // empty: no usable prior factors
    std::vector<double> want;
  };
  const Case cases[] = {
      {{3, 1}, {0.5, 2.5}, {0.375, 0.625}},
      {{0, 0}, {0.5, 2.5}, {0, 0}},       // all weight 0
      {{0, 7}, {}, {0, 1}},               // all weight in one class
      {{1e-17, 0}, {}, {0, 0}},           // a total below 2^-53
  };
  for (const auto &k : cases) {
    Node node(2, 0);
    double *w = nullptr;
    kel493(node.s(), &w, nullptr, nullptr);
    w[0] = k.weights[0], w[1] = k.weights[1];
    if (!k.factors.empty()) {
      double *pf = nullptr;
      kel506(node.ct(), nullptr, nullptr, nullptr, &pf, nullptr, nullptr);
      pf[0] = k.factors[0], pf[1] = k.factors[1];
      ASSERT_EQ(kel516(node.ct(), 0x30), 0);  // restored as a saved model does
    }
    double out[2] = {-1, -1};
    ASSERT_EQ(kel481(node.s(), node.ct(), 2, out, nullptr), 0);
    expect_near(head(out, 2), k.want, "posterior");
  }
  // Decision values: D(., 0) = (1, 0), D(., 1) = (0, 1), weights (8, 2), mean costs (0.1, 0).
  Node node(2, 2);
  double *dm = nullptr;
  kel504(node.ct(), &dm);
  dm[0] = 1, dm[1] = 0, dm[2] = 0, dm[3] = 1;
  ASSERT_EQ(kel514(node.ct()), 0);
  const double costs[] = {0.1, dsup_missing()};
  ASSERT_EQ(kel48b(node.s(), 0), 0);
  ASSERT_EQ(kel48a(node.s(), 8, 8, 0, -1, 0, -1, costs), 0);
  ASSERT_EQ(kel48a(node.s(), 2, 2, 1, -1, 0, -1, nullptr), 0);
  ASSERT_EQ(kel490(node.s()), 0);
  double out[2];
  ASSERT_EQ(kel481(node.s(), node.ct(), 2, out, nullptr), 0);
  expect_near(head(out, 2), {0.7, 0.2}, "decision values");
  EXPECT_EQ(kel481(node.s(), node.ct(), 1, out, nullptr), -388);
  // Posteriors need room for every class even when there are fewer decisions.
  Node narrow(3, 2);
  EXPECT_EQ(kel481(narrow.s(), narrow.ct(), 2, out, nullptr), -388);
  growtest::clear();
}

TEST(ClassNodeStats, DecisionCostsAndTallies) {
  Node node(2, 3, 0, 1);
  KelClassNodeStats *s = node.s();
  double m = dsup_missing();
  ASSERT_EQ(kel48b(s, 1), 0);
  EXPECT_EQ(s->train_hits, 0);
  const double c1[] = {2, m, 4}, c2[] = {4, m, m}, c3[] = {m, m, m};
  ASSERT_EQ(kel48a(s, 1, 1.0, 0, -1, 1, 2, c1), 0);
  ASSERT_EQ(kel48a(s, 1, 3.0, 1, -1, 0, 2, c2), 0);
  ASSERT_EQ(kel48a(s, 1, 5.0, 1, -1, 1, 0, c3), 0);  // no cost given: nothing added
  ASSERT_EQ(kel490(s), 0);
  double *costs = nullptr, *tallies = nullptr, hits = 0;
  kel493(s, nullptr, nullptr, &costs);
  // Weighted means of the costs given: (1 x 2 + 3 x 4) / 4; decision 1 never had a cost.
  EXPECT_EQ(head(costs, 3), (std::vector<double>{3.5, 0, 4}));
  EXPECT_EQ(kel492(s, nullptr, &hits, nullptr, &tallies), 0);
  EXPECT_EQ(head(tallies, 3), (std::vector<double>{5, 0, 4}));
  EXPECT_EQ(hits, 6);
  int32_t state = -1;
  kel482(s, nullptr, nullptr, &state);
  EXPECT_EQ(state, 1);

  // Validation: hits are rows whose decision is the node's.
  ASSERT_EQ(kel495(s, 1), 0);
  ASSERT_EQ(kel494(s, 2, 2.0, 0, -1, 2, 2, c1), 0);
  ASSERT_EQ(kel494(s, 1, 1.5, 1, -1, 2, 0, nullptr), 0);
  ASSERT_EQ(kel496(s), 0);
  double vf = 0, vw = 0, *vweights = nullptr, *vcosts = nullptr;
  kel483(s, nullptr, nullptr, nullptr, &vf, &vw);
  EXPECT_EQ(vf, 3);
  EXPECT_EQ(vw, 3.5);
  EXPECT_EQ(kel499(s, &vweights, &vcosts), 0);
  EXPECT_EQ(head(vweights, 2), (std::vector<double>{2, 1.5}));
  EXPECT_EQ(head(vcosts, 3), (std::vector<double>{2, 0, 4}));
  EXPECT_EQ(kel498(s, nullptr, &hits, nullptr, &tallies), 0);
  EXPECT_EQ(hits, 2);
  EXPECT_EQ(head(tallies, 3), (std::vector<double>{1.5, 0, 2}));

  // Without tallies, asking for them gives 316 (not an error) and null.
  Node plain(2, 0);
  tallies = reinterpret_cast<double *>(1);
  EXPECT_EQ(kel492(plain.s(), nullptr, nullptr, nullptr, &tallies), 316);
  EXPECT_EQ(tallies, nullptr);
  EXPECT_EQ(kel498(plain.s(), nullptr, nullptr, nullptr, &tallies), 316);
}

TEST(ClassNodeStats, ErrorSums) {
  struct Case {
    std::vector<double> p;
    int32_t truth;
    double weight, squared_error, hits;
  };
  const Case cases[] = {
      {{0.5, 0.5}, 1, 1, 0.5, 0},               // a tie goes to the first class
      {{0.2, 0.3, 0.5}, 2, 2, 0.76, 2},
      {{0.4, 0.4000003, 0.2}, 1, 1, 0.16 + (1 - 0.4000003) * (1 - 0.4000003) + 0.04, 0},  // not above 1.000001 x best
      {{0.4, 0.4000005, 0.2}, 1, 1, 0.16 + (1 - 0.4000005) * (1 - 0.4000005) + 0.04, 1},
  };
  for (const auto &k : cases) {
    Node node(3, 0);
    ASSERT_EQ(kel49b(node.s()), 0);
    EXPECT_EQ(node.s()->flags & 0x102, 0x102);
    ASSERT_EQ(kel49a(node.s(), k.truth, k.weight, static_cast<int32_t>(k.p.size()), k.p.data()), 0);
    ASSERT_EQ(kel49d(node.s()), 0);
    ASSERT_EQ(kel49c(node.s(), k.truth, k.weight, static_cast<int32_t>(k.p.size()), k.p.data()), 0);
    double a = 0, h = 0, se = 0;
    EXPECT_EQ(kel492(node.s(), &a, &h, &se, nullptr), 1);  // not marked complete yet
    EXPECT_EQ(a, k.weight);
    EXPECT_NEAR(se, k.squared_error, 1e-15);
    EXPECT_EQ(h, k.hits);
    kel498(node.s(), &a, &h, &se, nullptr);
    EXPECT_NEAR(se, k.squared_error, 1e-15);
    EXPECT_EQ(h, k.hits);
    EXPECT_EQ(kel491(node.s()), 0);
    EXPECT_EQ(kel492(node.s(), nullptr, nullptr, nullptr, nullptr), 0);
  }
}

TEST(ClassNodeStats, AssessmentSettingsMustAgree) {
  Node node(2, 0);
  ASSERT_EQ(kel48b(node.s(), 0), 0);
  ASSERT_EQ(kel490(node.s()), 0);
  EXPECT_EQ(kel495(node.s(), 1), -316);  // training ran without assessment
  EXPECT_EQ(kel491(node.s()), -316);
  Node assessed(2, 0);
  ASSERT_EQ(kel48b(assessed.s(), 1), 0);
  ASSERT_EQ(kel490(assessed.s()), 0);
  EXPECT_EQ(kel495(assessed.s(), 0), -316);
  EXPECT_EQ(kel495(assessed.s(), 1), 0);
  // Setters of a model read back.
  EXPECT_EQ(kel48c(node.s(), dsup_missing(), 1, 2, 3), -388);
  ASSERT_EQ(kel48c(node.s(), 4, dsup_missing(), 2, 3), 0);
  EXPECT_EQ(node.s()->flags & (KEL_CLAN_TRAIN_ASSESSED | KEL_CLAN_VALID_ASSESSED), KEL_CLAN_TRAIN_ASSESSED);
  ASSERT_EQ(kel48c(node.s(), 4, 2, 2, 3), 0);
  int32_t state = 0;
  kel482(node.s(), nullptr, nullptr, &state);
  EXPECT_EQ(state, 2);
  growtest::clear();
}

TEST(ClassNodeStats, TwoGroupsMergeToOnePass) {
  // The rows of a node, half in treatment group 0 and half in group 1: the class weights rebuilt
  // from the group tables equal those of one pass without groups.
  const Row rows[] = {{0, 1, 1.0}, {1, 2, 0.5}, {2, 1, 2.0}, {2, 3, 1.0}, {1, 1, 0.25}, {0, 2, 1.5}};
  Node one(3, 0), split(3, 0, 2);
  ASSERT_EQ(kel48b(one.s(), 0), 0);
  ASSERT_EQ(kel48b(split.s(), 0), 0);
  ASSERT_EQ(kel495(split.s(), 0), 0);
  for (size_t i = 0; i < 6; ++i) {
    const Row &r = rows[i];
    ASSERT_EQ(kel48a(one.s(), r.frequency, r.weight, r.cls, -1, 0, -1, nullptr), 0);
    ASSERT_EQ(kel48a(split.s(), r.frequency, r.weight, r.cls, i < 3 ? 0 : 1, 0, -1, nullptr), 0);
    ASSERT_EQ(kel494(split.s(), r.frequency, 2 * r.weight, r.cls, i < 3 ? 1 : 0, -1, -1, nullptr), 0);
  }
  double *w1 = nullptr, *w2 = nullptr, *vw = nullptr, *table = nullptr;
  kel493(one.s(), &w1, nullptr, nullptr);
  kel493(split.s(), &w2, nullptr, nullptr);
  kel499(split.s(), &vw, nullptr);
  kel478(split.s(), nullptr, &table);
  EXPECT_EQ(head(table, 6), (std::vector<double>{1, 0.5, 2, 1.5, 0.25, 1}));
  std::fill(w2, w2 + 3, 0.0);
  ASSERT_EQ(kel480(split.s()), 0);
  EXPECT_EQ(head(w2, 3), head(w1, 3));
  EXPECT_EQ(head(vw, 3), (std::vector<double>{5, 1.5, 6}));
  // Without groups both vectors become zeros.
  ASSERT_EQ(kel480(one.s()), 0);
  EXPECT_EQ(head(w1, 3), (std::vector<double>{0, 0, 0}));
}

TEST(ClassNodeStats, BadRowsWriteNothing) {
  Node node(3, 2, 2, 0);
  ASSERT_EQ(kel48b(node.s(), 1), 0);  // assessment on, but no tally areas
  auto before = node.stats->snapshot();
  struct Case {
    int32_t cls, group, decision;
  };
  const Case cases[] = {{-1, 0, -1}, {3, 0, -1}, {0, -1, -1}, {0, 2, -1}, {0, 0, 0}, {0, 0, 5}};
  for (const auto &k : cases) {
    growtest::clear();
    EXPECT_EQ(kel48a(node.s(), 1, 1, k.cls, k.group, 1, k.decision, nullptr), -323) << k.cls << k.group << k.decision;
    EXPECT_EQ(kel494(node.s(), 1, 1, k.cls, k.group, 0, k.decision, nullptr), -323) << k.cls << k.group << k.decision;
    EXPECT_TRUE(raised(323));
    EXPECT_EQ(node.stats->snapshot(), before);
  }
  // A wrong capsule.
  growtest::clear();
  EXPECT_EQ(kel48a(reinterpret_cast<KelClassNodeStats *>(node.ct()), 1, 1, 0, 0, 0, -1, nullptr), -390);
  EXPECT_EQ(kel490(nullptr), -390);
  EXPECT_EQ(kel481(node.s(), reinterpret_cast<KelClassTarget *>(node.s()), 3, nullptr, nullptr), -390);
  EXPECT_TRUE(raised(396) && raised(391));
  growtest::clear();
}

}  // namespace
