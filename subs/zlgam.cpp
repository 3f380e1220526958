// Log gamma, Stirling correction, log beta, log(1+x) and log of a sum of exponentials.
#include <cmath>

#include "subs/zint.h"
#include "subs/zsubs.h"

namespace {

// Sum of the first six terms of the Stirling series, 1/x times a polynomial in 1/x^2.
double stirlingTail(double x) {
  double r = 1.0 / x, w = r * r;
  return r * (0.08333333333333333 +
              w * (-0.002777777777777778 +
                   w * (0.0007936507936507937 +
                        w * (-0.0005952380952380953 +
                             w * (0.0008417508417508417 + w * (-0.0019175269175269176))))));
}

double horner(const double *c, int n, double z) {  // c from the highest power down
  double s = c[0];
  for (int i = 1; i < n; i++) s = s * z + c[i];
  return s;
}

// N1/D1 serve arguments near 1 and N2/D2 arguments near 2. The quotient is later multiplied by z,
// the distance from that point, so log gamma goes exactly to zero there.
const double N1[] = {0.002126546376940967, 0.05692342633165193, 0.36252537533106266,
                     0.7494577256954738,   0.2079812846119617,  -0.8017986934675778,
                     -0.5772156649015329};
const double D1[] = {0.0005124543681927987, 0.026724016735058816, 0.31469269123782706,
                     1.4276752135116328,    2.9550965510668346,   2.8139668163177345,
                     1.0};
const double N2[] = {9.627912858833401e-05, 0.004410493669232917, 0.05678875296955259,
                     0.3098673634213962,    0.8058203645027399,   0.9712118746069075,
                     0.42278433509846713};
const double D2[] = {2.1326962979603636e-05, 0.0016767266689027731, 0.03194668377437606,
                     0.24611091348667924,    0.8949255863507323,    1.5344580849517535,
                     1.0};

// Rational form of log(1+x) near 0 (2 atanh(x/(2+x))).
double ln1pRational(double x) {
  double u = x / (0.5 * x + 1.0);
  double u2 = u * u;
  return u + u * u2 * (-0.0023812878804825234 * u2 + 0.08333333333333427) /
                 (-0.178575454351365 * u2 + 1.0);
}

}  // namespace

double zlgbern(double x) { return stirlingTail(x); }

// For positive x below 15 the recurrence Gamma(x+1) = x Gamma(x) moves the argument into [1, 2]: o
// is the moved argument, L the factor collected. For x = 3.25, o goes 2.25, 1.25 and L becomes
// 2.25 * 1.25 = 2.8125, so the result is log(2.8125) plus log gamma of 1.25.
double zlgamma(double x) {
  if (x <= 0) return -99.0;
  if (std::fabs(x - 1.0) < zsub::kEps || std::fabs(x - 2.0) < zsub::kEps) return 0.0;
  if (x >= 15.0) return (x - 0.5) * std::log(x) - x + zsub::kLnSqrt2Pi + stirlingTail(x);
  double L = 1.0, o;
  if (x < 1.0) {
    L = 1.0 / x;
    o = x + 1.0;
  } else {
    o = x;
    while (o > 2.0) {
      o = o - 1.0;
      L = L * o;
    }
  }
  double frac = x - std::trunc(x);
  // A half-integer x ends at o = 1.5, and the constant is log gamma there. For x = 0.5, L is 2.
  if (std::fabs(frac - 0.5) < zsub::kEps) return std::log(L) + -0.12078223763524522;
  if (o < 1.5) {
    double z = o - 1.0;
    return std::log(L) + z * horner(N1, 7, z) / horner(D1, 7, z);
  }
  double z = o - 2.0;
  return std::log(L) + z * horner(N2, 7, z) / horner(D2, 7, z);
}

double zlbeta(double a, double b) {
  if (a <= 0 || b <= 0) return 99.0;
  double m, s;
  if (a >= b) {
    m = a;
    s = b;
  } else {
    m = b;
    s = a;
  }
  double t = a + b;
  if (m < 15.0) return zlgamma(m) + zlgamma(s) - zlgamma(t);
  // Stirling forms of log gamma(m) and log gamma(t) are subtracted by hand, so their large leading
  // terms cancel before rounding. The smaller argument may be below 15 and goes through zlgamma
  // whole.
  return (t - 0.5) * zln1px(-s / t) - s * std::log(m) + s + zlgamma(s) + zlgbern(m) -
         zlgbern(t);
}

double zln1px(double x) {
  // For small x, forming 1 + x would round away digits of x, hence the switch to the rational
  // form.
  if (std::fabs(x) > 0.03125) return std::log(1.0 + x);
  return ln1pRational(x);
}

// The larger argument is factored out, so exp sees a negative number and cannot overflow.
double zlnSumOfExp(double a, double b) {
  double base, g;
  if (a > b) {
    base = a;
    g = std::exp(b - a);
  } else if (a == b) {
    // Equal infinities also end here; their difference would be NaN.
    return a + zsub::kLn2;
  } else {
    base = b;
    g = std::exp(a - b);
  }
  if (std::fabs(g) > 0.03125) return base + std::log(g + 1.0);
  return base + ln1pRational(g);
}
