// Helpers shared by the numeric subroutines (not part of their interface).
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zsub {

constexpr double kBig = 1.7976931348623157e308;       // largest double
constexpr double kHuge = 1.3407807929943e+154;        // "too large" mark and log of zero
constexpr double kEps = 1.110223024625157e-16;        // 2^-53
constexpr double kSqrtEps = 1.053671212772351e-08;    // 2^-26.5
constexpr double kLogTiny = -708.3964185;             // exp below this underflows
constexpr double kLogBig = 709.78271289339;           // exp above this overflows
constexpr double kLnSqrt2Pi = 0.9189385332046728;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kProbMax = 0.9999999894632878;       // largest p a quantile accepts

// The host's missing value (the global control block's, or the standard pattern when no host).
double missing();
inline bool isMissing(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return (b >> 48) == 0xFFFFu;
}
// max/min of doubles where a NaN in the first argument gives the second.
inline double dmax(double x, double y) { return (x != x) ? y : (x > y ? x : y); }
inline double dmin(double x, double y) { return (x != x) ? y : (x < y ? x : y); }

}  // namespace zsub
