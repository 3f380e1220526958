// Evaluation of a decision matrix for one observation.  Every expected value is a hand computation
// from the small matrices below.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "host/host.h"
#include "kel/assess/kelgood.h"
#include "kel/assess/zdec.h"
#include "kel/grow/kelregt.h"

namespace {

constexpr double kTol = 1e-6;

double missing() { return dsup_missing(); }
uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// A matrix whose arrays live in vectors: levels "A" and "B" (class) or knots (interval).
struct Fixture {
  DecisionMatrix m{};
  std::vector<double> matrix, post, prior, oldprior, cost, expval, conseq, knot;
  std::vector<char> levels, labels, chosen, actual;
  double pred = 0, actual_value = 0;
  int32_t priorvar = 2, oldpriorvar = 3;

  // Class target: rows are the levels, each row holds the decisions' consequences.
  Fixture(std::vector<std::vector<double>> rows, int maximize) {
    const int32_t nlevel = static_cast<int32_t>(rows.size()), ndec = static_cast<int32_t>(rows[0].size());
    for (auto &r : rows) matrix.insert(matrix.end(), r.begin(), r.end());
    post.assign(nlevel, 0);
    levels.assign(static_cast<size_t>(nlevel) * 4, ' ');
    for (int32_t i = 0; i < nlevel; ++i) levels[i * 4] = static_cast<char>('A' + i);
    actual.assign(4, ' ');
    m.npostvar = m.nlevel = nlevel;
    m.level_width = 4;
    m.levels = levels.data();
    m.post = post.data();
    m.actual_text = actual.data();
    common(ndec, maximize);
  }
  // Interval target: knots with their rows.
  Fixture(std::vector<double> knots, std::vector<std::vector<double>> rows, int maximize) {
    knot = knots;
    for (auto &r : rows) matrix.insert(matrix.end(), r.begin(), r.end());
    m.npredvar = 1;
    m.nknot = static_cast<int64_t>(knot.size());
    m.knot = knot.data();
    m.pred = &pred;
    m.actual_value = &actual_value;
    common(static_cast<int32_t>(rows[0].size()), maximize);
  }
  void common(int32_t ndec, int maximize) {
    m.ndec = ndec;
    m.matrix = matrix.data();
    expval.assign(ndec, 0);
    conseq.assign(ndec, 0);
    m.expval = expval.data();
    m.class_conseq = conseq.data();
    m.interval_conseq = conseq.data();
    labels.assign(static_cast<size_t>(ndec) * 3, ' ');
    for (int32_t d = 0; d < ndec; ++d) labels[d * 3] = 'D', labels[d * 3 + 1] = static_cast<char>('0' + d);
    m.label_width = 3;
    m.labels = labels.data();
    chosen.assign(256, 'x');
    m.chosen_label = chosen.data();
    m.label_cap = 256;
    m.maximize = maximize;
    m.nocost = 1;
    m.eps = std::bit_cast<double>(uint64_t{0x3D60000000000002});
    m.tol = kTol;
    m.decision = -1;
    m.actual_level = -1;
  }
  void priors(std::vector<double> old_priors, std::vector<double> new_priors) {
    oldprior = old_priors, prior = new_priors;
    m.oldprior = oldprior.data(), m.prior = prior.data();
    m.oldpriorvar = &oldpriorvar, m.priorvar = &priorvar;
  }
  void costs(std::vector<double> c) {
    cost = c;
    m.cost = cost.data();
    m.ncost = static_cast<int32_t>(cost.size());
    m.nocost = 0, m.usecost = 1, m.revenue = 1;
  }
  std::string warn() const { return std::string(m.warn, 4); }
};

// Runs the evaluation and gives the log it wrote.
std::string evaluate(Fixture &f, int *status) {
  vekhost::clear_captured();
  *status = zdeccal(&f.m);
  return vekhost::captured_log();
}

bool logged(const std::string &log, int number) {
  return log.find(vekhost::message_text(676, number).substr(3)) != std::string::npos;
}

}  // namespace

TEST(Zdeccal, ChoiceKeepsTheEarliestDecisionWithinTheTolerance) {
  struct Case {
    int maximize;
    double second;  // the second decision's value; the first is 10
    int64_t chosen;
  } cases[] = {
      {1, 10 + kTol / 2, 0}, {1, 10 + 2 * kTol, 1}, {1, 9, 0},           // profit: largest wins
      {0, 10 - kTol / 2, 0}, {0, 10 - 2 * kTol, 1}, {0, 11, 0}, {0, 10, 0},  // loss: smallest wins
  };
  for (const Case &c : cases) {
    Fixture f({{10, c.second}, {0, 0}}, c.maximize);
    f.post = {1, 0};
    int status = -1;
    evaluate(f, &status);
    SCOPED_TRACE(c.second);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(f.m.decision, c.chosen);
    EXPECT_EQ(f.m.chosen_expval, c.chosen == 0 ? 10 : c.second);
    EXPECT_EQ(std::string(f.m.chosen_label, f.m.chosen_label_len), c.chosen == 0 ? "D0 " : "D1 ");
    EXPECT_EQ(f.warn(), "    ");
    EXPECT_TRUE(wzmis(f.m.conseq));  // no actual target: no consequence
    EXPECT_EQ(f.m.actual_found, -1);
  }
  double best = 0;
  int64_t at = 7;
  const double values[] = {1, 3, 3 + kTol / 2};
  EXPECT_EQ(zdecfuz(values, 0, 1, kTol, &best, &at), 0);
  EXPECT_EQ(at, 7);
  EXPECT_EQ(zdecfuz(values, 3, 1, kTol, &best, &at), 1);
  EXPECT_EQ(at, 1);
  EXPECT_EQ(best, 3);
}

TEST(Zdeccal, PosteriorsAreAdjustedToTheNewPriorsOnlyWhenChoosing) {
  Fixture f({{1, 0}, {0, 1}}, 1);
  f.priors({0.5, 0.5}, {0.2, 0.8});
  f.post = {0.5, 0.5};
  int status = -1;
  evaluate(f, &status);
  EXPECT_EQ(status, 0);
  EXPECT_DOUBLE_EQ(f.post[0], 0.2);
  EXPECT_DOUBLE_EQ(f.post[1], 0.8);
  EXPECT_EQ(f.m.decision, 1);
  EXPECT_DOUBLE_EQ(f.m.chosen_expval, 0.8);
  EXPECT_EQ(f.m.most_probable, 1);

  // A fixed decision leaves the posteriors as given.
  f.post = {0.5, 0.5};
  f.m.decision = 0;
  evaluate(f, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(f.post[0], 0.5);
  EXPECT_EQ(f.m.decision, 0);
  EXPECT_EQ(f.m.most_probable, 0);  // a tie keeps the first level
}

TEST(Zdeccal, UnusablePosteriorsFallBackToThePriorsOrGoMissing) {
  const double M = missing();
  struct Case {
    const char *what;
    std::vector<double> post, old_priors, new_priors;
    int status;
    int message;
    std::vector<double> after;  // the posteriors afterwards (empty: all missing)
    int64_t decision;
  } cases[] = {
      // A positive posterior under a zero old prior: the priors stand in.
      {"zero old prior", {0.4, 0.6}, {0, 1}, {0.3, 0.7}, 4, 66, {0.3, 0.7}, 1},
      // No posterior positive: the priors stand in, the choice follows them.
      {"all zero", {0, 0}, {}, {0.75, 0.25}, 4, 63, {0.75, 0.25}, 0},
      // Above one: warned, normalised and evaluated.
      {"above one", {1.1, 0}, {}, {}, 4, 64, {1, 0}, 0},
      {"negative", {-0.1, 1.1}, {}, {}, 108, 62, {}, -1},
      {"missing", {M, 1}, {}, {}, 108, 60, {}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f({{1, 0}, {0, 1}}, 1);
    if (!c.old_priors.empty()) f.priors(c.old_priors, c.new_priors);
    if (c.old_priors.empty() && !c.new_priors.empty()) {
      f.prior = c.new_priors;
      f.m.prior = f.prior.data();
    }
    f.post = c.post;
    f.m.post = f.post.data();
    int status = -1;
    const std::string log = evaluate(f, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(logged(log, c.message)) << log;
    EXPECT_EQ(f.warn(), "  P ");
    EXPECT_EQ(f.m.decision, c.decision);
    if (c.after.empty()) {
      EXPECT_TRUE(wzmis(f.post[0]) && wzmis(f.post[1]));
      EXPECT_TRUE(wzmis(f.m.expval[0]) && wzmis(f.m.chosen_expval));
      EXPECT_EQ(std::string(f.m.chosen_label, 3), "   ");
    } else {
      EXPECT_DOUBLE_EQ(f.post[0], c.after[0]);
      EXPECT_DOUBLE_EQ(f.post[1], c.after[1]);
      EXPECT_DOUBLE_EQ(f.m.expval[0], c.after[0]);
    }
    // Each message is printed once per matrix.
    f.post = c.post;
    f.m.decision = -1;
    EXPECT_FALSE(logged(evaluate(f, &status), c.message));
    EXPECT_EQ(status, c.status);
  }
}

TEST(Zdeccal, IntervalValuesAreInterpolatedAndTheEndSegmentsExtended) {
  // Knots 0, 10, 20; the first decision is 0, 10, 30 there, the second always 5.
  struct Case {
    double y;
    double first;
    int64_t chosen;
  } cases[] = {
      {-5, -5, 1},  // below the first knot: the first segment's line, 0 + 10 x (-0.5)
      {0, 0, 1},   {5, 5, 0}, {10, 10, 0}, {15, 20, 0},
      {25, 40, 0},  // above the last knot: 10 + 20 x 1.5
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.y);
    Fixture f({0, 10, 20}, {{0, 5}, {10, 5}, {30, 5}}, 1);
    f.pred = c.y;
    f.actual_value = c.y + 10;
    f.m.actual_present = 1;
    int status = -1;
    evaluate(f, &status);
    EXPECT_EQ(status, 0);
    EXPECT_DOUBLE_EQ(f.m.expval[0], c.first);
    EXPECT_EQ(f.m.expval[1], 5);
    EXPECT_EQ(f.m.decision, c.chosen);
    EXPECT_EQ(std::string(f.m.chosen_label, 3), c.chosen == 0 ? "D0 " : "D1 ");
    // The consequences at the actual value y + 10, by the same lines.
    const double y = c.y + 10;
    const double actual_first = y <= 10 ? y : 10 + 2 * (y - 10);
    EXPECT_DOUBLE_EQ(f.m.conseq, c.chosen == 0 ? actual_first : 5);
    EXPECT_EQ(f.m.best_decision, 5 > actual_first + kTol ? 1 : 0);
    EXPECT_TRUE(wzmis(f.m.roi));  // no costs
  }
  // At a repeated knot the right-hand row applies.
  Fixture f({0, 10, 10, 20}, {{0}, {10}, {50}, {60}}, 1);
  f.pred = 10;
  int status = -1;
  evaluate(f, &status);
  EXPECT_EQ(f.m.expval[0], 50);
  f.pred = missing();
  const std::string log = evaluate(f, &status);
  EXPECT_EQ(status, 4);
  EXPECT_TRUE(logged(log, 65));
  EXPECT_EQ(f.warn(), "  P ");
  EXPECT_TRUE(wzmis(f.m.expval[0]));
}

TEST(Zdeccal, CostsGiveTheReturnOnInvestment) {
  const double M = missing();
  const uint64_t I = vek_special_missing_bits('I'), Mm = vek_special_missing_bits('M');
  // Revenue of decisions 0 and 1 for levels A and B; the observation is surely A.
  struct Case {
    double cost0, cost1;
    int32_t actual;
    int64_t chosen;
    double conseq, best;
    uint64_t roi;  // bits; 0: the number conseq / cost
  } cases[] = {
      {5, 0, 0, 0, 5, 5, 0},          // 10 - 5 against 4: roi 5 / 5 = 1
      {0, 0, 0, 0, 10, 10, I},        // zero cost, positive consequence: .I
      {0, 0, 1, 0, -3, 0, Mm},        // zero cost, negative consequence: .M
      {10, 0, 0, 1, 4, 4, I},         // 0 against 4: decision 1
      {0, 0, 2, 0, M, M, VEK_MISSING_BITS},  // the level comes from the text below: B, consequence -3
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cost0);
    Fixture f({{10, 4}, {-3, 0}}, 1);
    f.costs({c.cost0, c.cost1});
    f.post = {1, 0};
    f.m.actual_present = 1;
    f.m.actual_level = c.actual < 2 ? c.actual : -1;
    if (c.actual == 2) f.actual[0] = 'B';
    int status = -1;
    evaluate(f, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(f.m.decision, c.chosen);
    EXPECT_EQ(f.m.chosen_cost, c.chosen == 0 ? c.cost0 : c.cost1);
    if (c.actual == 2) {
      EXPECT_EQ(f.m.actual_found, 1);
      EXPECT_EQ(f.m.conseq, -3);
      EXPECT_EQ(f.m.best_decision, 1);
      EXPECT_EQ(f.m.best_conseq, 0);
      EXPECT_EQ(bits(f.m.roi), Mm);
      continue;
    }
    EXPECT_EQ(f.m.actual_found, c.actual);
    EXPECT_EQ(f.m.conseq, c.conseq);
    EXPECT_EQ(f.m.best_conseq, c.best);
    if (c.roi == 0)
      EXPECT_EQ(f.m.roi, c.conseq / c.cost0);
    else
      EXPECT_EQ(bits(f.m.roi), c.roi);
  }
  // Zero cost and zero consequence: the standard missing value.
  Fixture z({{0, 0}, {0, 0}}, 1);
  z.costs({0, 0});
  z.post = {1, 0};
  z.m.actual_present = 1;
  z.m.actual_level = 0;
  int status = -1;
  evaluate(z, &status);
  EXPECT_EQ(bits(z.m.roi), VEK_MISSING_BITS);
}

TEST(Zdeccal, MissingCostsUnknownLevelsAndNoTargetAreReported) {
  Fixture f({{10, 4}, {-3, 0}}, 1);
  f.costs({missing(), 0});
  f.post = {1, 0};
  int status = -1;
  std::string log = evaluate(f, &status);
  EXPECT_EQ(status, 4);
  EXPECT_TRUE(logged(log, 61));
  EXPECT_EQ(f.warn(), "   C");
  EXPECT_EQ(f.m.decision, -1);
  EXPECT_TRUE(wzmis(f.m.expval[0]) && wzmis(f.m.chosen_expval) && wzmis(f.m.chosen_cost) && wzmis(f.m.roi));
  EXPECT_EQ(f.post[0], 1);  // the posteriors themselves were usable

  // An actual value that is no level: its consequences are missing.
  f.cost = {0, 0};
  f.m.actual_present = 1;
  std::memcpy(f.m.actual_text, "Z   ", 4);
  log = evaluate(f, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(logged(log, 68));
  EXPECT_EQ(f.m.actual_found, 2);
  EXPECT_EQ(f.m.decision, 0);
  EXPECT_TRUE(wzmis(f.m.conseq) && wzmis(f.m.best_conseq) && wzmis(f.m.roi));
  EXPECT_EQ(f.m.chosen_cost, 0);

  // Neither posteriors nor a prediction: an internal error.
  DecisionMatrix empty{};
  vekhost::clear_captured();
  EXPECT_EQ(zdeccal(&empty), 2000);
  EXPECT_NE(vekhost::captured_log().find("either npostvar or npredvar must be non-zero"), std::string::npos);
}

TEST(Zdeccal, TreeLibraryAdaptersChooseAnewAndKeepTheCostSwitch) {
  // Interval values of decisions 1 .. 2 without costs, the cost switch restored.
  Fixture f({0, 10}, {{0, 5, 1}, {10, 5, 3}}, 1);
  f.costs({100, 100, 100});
  f.m.decision = 2;
  double values[2] = {0, 0};
  ASSERT_EQ(kel_regt_zdeccal(&f.m, 5, 1, 2, values), 0);
  EXPECT_EQ(values[0], 5);
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(f.m.nocost, 0);
  EXPECT_EQ(f.m.decision, 0);  // chosen anew: 5 (decision 0) ties 5 (decision 1)
  EXPECT_EQ(kel_regt_zdeccal(&f.m, 5, 2, 2, values), -1);  // beyond the decisions

  // Class posteriors with costs: 0.25 x 8 - 1 = 1 against 0.75 x 4 - 0 = 3.
  Fixture c({{8, 0}, {0, 4}}, 1);
  c.costs({0, 0});
  const double posteriors[] = {0.25, 0.75}, costs[] = {1, 0};
  int32_t decision = -1;
  double value = 0;
  ASSERT_EQ(kel_good_zdeccal(&c.m, 2, posteriors, costs, &decision, &value), 0);
  EXPECT_EQ(decision, 1);
  EXPECT_EQ(value, 3);
  DecisionMatrix empty{};
  EXPECT_NE(kel_good_zdeccal(&empty, 2, posteriors, nullptr, &decision, &value), 0);
}
