// Posteriors, predicted levels, limits and the error limits of scoring, against values computed
// independently (tools/refdata/qjrpost_ref.R) or by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "dsup/dsup.h"
#include "qjr/results/qjrscore.h"

namespace {
// Gives lg2 the one-argument form that Predict2 expects for F.
double cdfLogit(double x) {
  double F = 0;
  lg2(x, &F, nullptr);
  return F;
}

// Packs the lower triangle of a symmetric n x n matrix given by rows.
std::vector<double> packed(const std::vector<double> &full, int n) {
  // Element (i, j) lands at i(i + 1)/2 + j, the layout qjr_qform reads; a 3 x 3 matrix keeps its
  // entries 0, 3, 4, 6, 7 and 8. The upper triangle is not looked at.
  std::vector<double> p;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) p.push_back(full[i * n + j]);
  return p;
}
}  // namespace

TEST(QjrScorePosterior, PredictedLevelsFollowTheTieRules) {
  // Least squares on a class target: rounding, then clamping to the levels.
  struct {
    double t;
    // 0.5 rounds up to level 1, and the values of size 1e12 lie outside the int range, so they
    // reach the bounds set before the cast.
    int K, level;
  } ls[] = {{-0.7, 3, 0}, {1.49, 3, 1}, {0.5, 3, 1}, {2.6, 3, 2}, {1e12, 3, 2}, {-1e12, 3, 0}};
  for (const auto &c : ls) EXPECT_EQ(qjr_ls_level(c.t, c.K), c.level) << c.t;
  // Cumulative models: a later level must beat the best by more than 1e-8.
  const double a[] = {0.3, 0.300000005, 0.4}, b[] = {0.4, 0.400000005, 0.2}, c[] = {0.2, 0.4, 0.4 + 2e-8};
  // 0.300000005 is ahead by only 5e-9 and does not replace level 0; 0.4 then beats 0.3 clearly.
  EXPECT_EQ(qjr_best_level(a, 3), 2);
  EXPECT_EQ(qjr_best_level(b, 3), 0);
  // Here the last step is 2e-8, just enough to replace level 1.
  EXPECT_EQ(qjr_best_level(c, 3), 2);
  // The error value: the logarithm, and its tangent at 1e-10 below it.
  EXPECT_NEAR(qjr_error_value(1e-12), 24.025850929940457 - 0.01, 1e-12);
  EXPECT_NEAR(qjr_error_value(0.5), std::log(2.0), 1e-15);
  // 1e-10 itself takes the logarithm, so this checks that the tangent's constant meets it there.
  EXPECT_NEAR(qjr_error_value(1e-10), 23.025850929940457, 1e-9);
}

TEST(QjrScorePosterior, BinaryTiePredictsTheSameLevelWithAndWithoutLimits) {
  const double cut = 0.0;
  double p[2], lim[4];
  // Packed for one intercept and one slope: variances 0.1 and 0.2, covariance 0. With x = 0 only
  // the intercept's variance counts.
  const double C[] = {0.1, 0.0, 0.2};
  const double x[] = {0.0};
  // Cut and eta of 0 give 0.5 for both levels, and the tie goes to the first.
  EXPECT_EQ(Predict2(cdfLogit, nullptr, 1, &cut, 0.0, p, nullptr, nullptr, 1, x, 1, 1.96), 0);
  EXPECT_DOUBLE_EQ(p[0], 0.5);
  EXPECT_EQ(Predict2(cdfLogit, lg2, 1, &cut, 0.0, p, lim, C, 1, x, 1, 1.96), 0);
  // One level: posterior 1 and limits 1.
  EXPECT_EQ(Predict2(cdfLogit, lg2, 0, &cut, 0.3, p, lim, C, 0, x, 0, 1.96), 0);
  EXPECT_EQ(p[0], 1.0);
  EXPECT_EQ(lim[0], 1.0);
  EXPECT_EQ(lim[1], 1.0);
}

TEST(QjrScorePosterior, CumulativeLimitsByTheDeltaMethod) {
  const double z = 1.959963984540054;
  const double cuts[] = {-0.5, 1.0}, x[] = {1.5};
  const auto C = packed({0.04, 0.01, 0.002, 0.01, 0.05, 0.003, 0.002, 0.003, 0.01}, 3);
  double p[3], lim[6];
  // The slope times x is 1.2, so the cumulative predictors are 0.7 and 2.2; logistic(0.7) = 0.668
  // is the first posterior.
  const double eta = 0.8 * 1.5;
  // For level 0 the predictor's variance is 0.04 + 2 · 1.5 · 0.002 + 2.25 · 0.01 = 0.0685. Its
  // root times the density 0.2217 and z is 0.1137, which gives 0.668 -/+ 0.114.
  EXPECT_EQ(Predict2(cdfLogit, lg2, 2, cuts, eta, p, lim, C.data(), 2, x, 1, z), 0);
  const double ep[] = {0.66818777216816616, 0.23206173871214864, 0.099750489119685204};
  const double lo[] = {0.55445535037612292, 0.13541226120575961, 0.049504103925575006};
  const double hi[] = {0.7819201939602094, 0.32871121621853766, 0.14999687431379541};
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(p[j], ep[j], 1e-12);
    EXPECT_NEAR(lim[j], lo[j], 1e-12);
    EXPECT_NEAR(lim[3 + j], hi[j], 1e-12);
  }
  // A quadratic form of 0 gives limits equal to the posteriors; limits stay within [0, 1].
  const std::vector<double> zero(6, 0.0);
  Predict2(cdfLogit, lg2, 2, cuts, eta, p, lim, zero.data(), 2, x, 1, z);
  for (int j = 0; j < 3; ++j) {
    EXPECT_DOUBLE_EQ(lim[j], p[j]);
    EXPECT_DOUBLE_EQ(lim[3 + j], p[j]);
  }
  // Variances of 4 make the spread of level 0 about 1.57, so both of its ends are clamped. Level 2
  // has a spread near 0.63 around 0.0998: its lower limit is clamped and its upper one stays near
  // 0.73.
  const auto wide = packed({4, 0, 0, 0, 4, 0, 0, 0, 4}, 3);
  Predict2(cdfLogit, lg2, 2, cuts, eta, p, lim, wide.data(), 2, x, 1, z);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(lim[j], 0.0);
  EXPECT_EQ(lim[3], 1.0);
  EXPECT_EQ(lim[4], 1.0);
  EXPECT_LT(lim[5], 1.0);
}

TEST(QjrScorePosterior, BinaryLimitsTransformTheLinearPredictorInterval) {
  const double z = 1.959963984540054;
  const double cut = 0.2, x[] = {1, 2};
  const auto C = packed({0.02, 0.001, 0.0, 0.001, 0.03, 0.004, 0.0, 0.004, 0.05}, 3);
  double p[2], lim[4];
  const double eta = 0.5 * 1 - 1.0 * 2;
  auto probit = [](double v) {
    double F = 0;
    nm2(v, &F, nullptr);
    return F;
  };
  // The predictor is 0.2 - 1.5 = -1.3 and its variance with gradient (1, 1, 2) is 0.268. The
  // interval -1.3 -/+ 1.015 maps through the normal distribution to 0.0103 and 0.3877. Level 1 is
  // predicted with 0.903.
  EXPECT_EQ(Predict2(+probit, nm2, 1, &cut, eta, p, lim, C.data(), 1, x, 2, z), 1);
  EXPECT_NEAR(p[0], 0.096800484585610344, 1e-12);
  EXPECT_NEAR(lim[0], 0.010316096457881773, 1e-12);
  EXPECT_NEAR(lim[2], 0.38768731441543447, 1e-12);
  // The limits of the second level mirror those of the first, lower from upper.
  EXPECT_NEAR(lim[1], 1 - 0.38768731441543447, 1e-12);
  EXPECT_NEAR(lim[3], 1 - 0.010316096457881773, 1e-12);
}

TEST(QjrScorePosterior, GeneralisedLogitPosteriorsLimitsAndTies) {
  const double z = 1.959963984540054;
  // Intercepts (0.3, -0.2), then the column's two slopes (0.7, -0.4).
  const double b[] = {0.3, -0.2, 0.7, -0.4}, x[] = {2};
  const int32_t map[] = {0, 1, 2};
  double p[3], lim[6];
  // The predictors are 0.3 + 1.4 = 1.7, -0.2 - 0.8 = -1 and 0 for the reference; exp(1.7) / 6.842
  // gives 0.800.
  EXPECT_EQ(qjrpmlo(0, 2, 1, b, x, map, p), 0);
  const double ep[] = {0.80007102275754038, 0.053769183312636505, 0.14615979392982315};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], ep[i], 1e-12);
  // Rows and columns follow b: both intercepts, then both slopes. Each covariance is set on both
  // sides of the diagonal, although packed keeps just the lower one.
  std::vector<double> full(16, 0.0);
  full[0] = 0.05, full[5] = 0.06, full[10] = 0.01, full[15] = 0.02;
  full[2] = full[8] = 0.004;
  full[7] = full[13] = -0.003;
  full[1] = full[4] = 0.01;
  const auto C = packed(full, 4);
  OldPostCLNominal(0, 2, 1, b, C.data(), x, map, p, z, lim);
  const double lo[] = {0.69614832560962403, 0.0106619174488327, 0.070865855441565609};
  const double hi[] = {0.90399371990545674, 0.09687644917644031, 0.2214537324180807};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(lim[i], lo[i], 1e-12);
    EXPECT_NEAR(lim[3 + i], hi[i], 1e-12);
  }
  // Two posteriors within 1e-8 of each other: the first in target order wins, whatever the
  // order of the model's levels.
  const double tie[] = {0.0, 0.0, 0.0, 0.0};
  const int32_t reordered[] = {2, 1, 0};
  // All predictors are 0, so each posterior is 1/3 and the answer is target level 0, although the
  // map makes that level the model's reference.
  EXPECT_EQ(qjrpmlo(0, 2, 1, tie, x, reordered, p), 0);
  const double second[] = {1.0, 1.0 + 1e-9, 0.0, 0.0};
  // Level 1 is larger by about 4e-10, which still counts as a tie.
  EXPECT_EQ(qjrpmlo(0, 2, 1, second, x, map, p), 0);
  // A covariance whose quadratic form is negative gives no spread instead of a failed root.
  std::vector<double> negative(10, 0.0);
  negative[0] = -1;
  // With k = 2 the function takes its posteriors from p and does not read b, so p may stem from
  // the preceding call with other coefficients.
  OldPostCLNominal(0, 2, 1, b, negative.data(), x, map, p, z, lim);
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(lim[i], p[i]);
    EXPECT_DOUBLE_EQ(lim[3 + i], p[i]);
  }
}

TEST(QjrScorePosterior, LinksAndAverageSquaredErrorLimits) {
  double F = 0, f = 0;
  nm2(0.3, &F, &f);
  EXPECT_NEAR(F, 0.61791142218895267, 1e-14);
  EXPECT_NEAR(f, 0.38138781546052414, 1e-15);
  wb2(0.2, &F, &f);
  EXPECT_NEAR(F, 0.70518367927084191, 1e-15);
  EXPECT_NEAR(f, 0.36008946728922703, 1e-15);
  lg2(-1.2, &F, &f);
  EXPECT_NEAR(F, 0.23147521650098238, 1e-15);
  EXPECT_NEAR(f, 0.17789444064680571, 1e-15);
  // 800 lies beyond the overflow bound of exp and takes the branch with fixed results.
  wb2(800, &F, &f);
  EXPECT_EQ(F, 1.0);
  EXPECT_EQ(f, 0.0);
  // The third central moment of the squared errors is m3 - 3 m2 mu + 2 mu^3.
  double lo = 0, hi = 0;
  // The variance is 4.1 - 1.69 = 2.41 and the shape 1.69 / 2.41 = 0.701. The skewness 2.11 would
  // ask for 0.896, so the smaller 0.701 stays and gives about 280.5 degrees of freedom.
  TaseCL(4.1, 19.5, 1.3, 200, &lo, &hi);
  EXPECT_NEAR(lo, 1.0937591373555056, 1e-9);
  EXPECT_NEAR(hi, 1.5237905964150729, 1e-9);
  // One case below the minimum of 200 leaves both limits missing.
  TaseCL(4.1, 19.5, 1.3, 199, &lo, &hi);
  EXPECT_TRUE(wzmis(lo) && wzmis(hi));
}

TEST(QjrScorePosterior, LimitsOfPriorAdjustedPosteriors) {
  const double z = 1.959963984540054;
  const double newPrior[] = {0.2, 0.3, 0.5}, trainPrior[] = {0.5, 0.3, 0.2};
  // Reweights by the prior ratios 0.4, 1 and 2.5 and rescales to a sum of 1. The first posterior,
  // 0.800, becomes 0.320 / 0.739 = 0.433.
  auto adjust = [&](const double *p, double *pa) {
    double s = 0;
    for (int j = 0; j < 3; ++j) s += newPrior[j] / trainPrior[j] * p[j];
    for (int j = 0; j < 3; ++j) pa[j] = newPrior[j] / trainPrior[j] * p[j] / s;
  };
  // Generalised logit.
  const double b[] = {0.3, -0.2, 0.7, -0.4}, xg[] = {2};
  const int32_t map[] = {0, 1, 2};
  double p[3], pa[3], lim[6];
  qjrpmlo(0, 2, 1, b, xg, map, p);
  adjust(p, pa);
  std::vector<double> full(16, 0.0);
  full[0] = 0.05, full[5] = 0.06, full[10] = 0.01, full[15] = 0.02;
  full[2] = full[8] = 0.004;
  full[7] = full[13] = -0.003;
  full[1] = full[4] = 0.01;
  const auto Cg = packed(full, 4);
  PostCLNominal(0, 2, 1, Cg.data(), xg, map, p, pa, newPrior, trainPrior, z, lim);
  const double glo[] = {0.27662044826525189, 0.022964595486123882, 0.35333459097272163};
  const double ghi[] = {0.58926070564255573, 0.12251537181402709, 0.63530428781931958};
  const double gpa[] = {0.43294057695390381, 0.072739983650075488, 0.49431943939602063};
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(pa[j], gpa[j], 1e-12);
    EXPECT_NEAR(lim[j], glo[j], 1e-7);
    EXPECT_NEAR(lim[3 + j], ghi[j], 1e-7);
  }
  // Cumulative logit.
  const double cuts[] = {-0.5, 1.0}, xc[] = {1.5};
  const auto C = packed({0.04, 0.01, 0.002, 0.01, 0.05, 0.003, 0.002, 0.003, 0.01}, 3);
  // Only the posteriors are wanted here; without limits neither the density nor the covariance is
  // read.
  Predict2(cdfLogit, nullptr, 2, cuts, 0.8 * 1.5, p, nullptr, nullptr, 2, xc, 1, z);
  adjust(p, pa);
  PosteriorCL(lg2, 2, cuts, 0.8 * 1.5, xc, 1, 2, C.data(), z, p, pa, newPrior, trainPrior, lim);
  const double clo[] = {0.24042253295333116, 0.20067944812509464, 0.21232414308582392};
  const double chi[] = {0.47353617684214244, 0.41921553673150413, 0.4538221622621037};
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(lim[j], clo[j], 1e-7);
    EXPECT_NEAR(lim[3 + j], chi[j], 1e-7);
  }
  // Equal priors leave the limits of the unadjusted posteriors.
  const double same[] = {0.5, 0.3, 0.2};
  double plain[6];
  Predict2(cdfLogit, lg2, 2, cuts, 0.8 * 1.5, p, plain, C.data(), 2, xc, 1, z);
  // Equal priors make every factor c_j equal to 1, and the gradients of all posteriors sum to 0,
  // so the adjusted gradient is the plain one. p serves as its own adjusted version, and with k =
  // 2 both functions use the delta method.
  PosteriorCL(lg2, 2, cuts, 0.8 * 1.5, xc, 1, 2, C.data(), z, p, p, same, same, lim);
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(lim[j], plain[j], 1e-14);
}
