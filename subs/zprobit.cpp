// Standard normal quantile.
#include <cmath>

#include "subs/zint.h"
#include "subs/zsubs.h"

namespace {

// Computes the standard normal quantile from rational approximations in a shifted sqrt(-2 log q),
// where q is the smaller tail, with a Newton iteration for p below 1e-16. Coefficients run from
// the highest power down, as horner expects.
const double N1[] = {0.00023850990628812184, 0.007748014532123519, 0.09433047102597236,
                     0.5906175347671243,     2.0524292014826053,   3.926527220876258,
                     3.827787912267809,      1.4756646266356057};
const double D1[] = {0.00023846672191006805, 0.007472090148248392, 0.08675117268832777,
                     0.5155497927835685,     1.6853868285749263,   3.0193046324086072,
                     2.757985744718407,      1.0};
const double N2[] = {2.2366406817573622e-07, 1.4756630668977935,   2.9349133839409465,
                     2.302486886454419,      0.9208235553699621,   0.1971184884114817,
                     0.021322238814693088,   0.0009933095513250212, 1.3896718225467155e-05};
const double D2[] = {1.0,                 2.152916059924272,    1.8195065884540687,
                     0.7785719242838022,  0.1775558927085442,   0.020255719894916695,
                     0.000977052221781334, 1.389640654034189e-05};

double horner(const double *c, int n, double z) {
  double s = c[0];
  for (int i = 1; i < n; i++) s = s * z + c[i];
  return s;
}

constexpr double kFallback = -37.51776241585513;

}  // namespace

double szprobit(double p) {
  double h = std::log(p);
  double x = -std::sqrt(-2.0 * h);
  for (int eval = 1; eval <= 30; eval++) {
    double lc, ls, ld;
    if (zlognrm(x, &lc, &ls, &ld) != 0) return kFallback;
    // Newton step on log probability: the slope of lc is exp(ld - lc), so dividing by it
    // multiplies by exp(lc - ld).
    double step = (lc - h) * std::exp(lc - ld);
    // Tested before x changes, so the last correction is still applied.
    bool done = std::fabs(lc - h) < 1e-12 * std::fabs(h);
    x = x - step;
    if (done) return eval < 30 ? x : kFallback;
  }
  return kFallback;
}

double zprobit(double p) {
  if (p == 0) return -37.64030867301702;
  if (p == 1) return 7.941345326170997;
  if (p < 1e-16) return szprobit(p);
  double q = (p <= 0.5) ? p : 1.0 - p;
  // The constant is sqrt(2 log 2), which makes t and the result 0 at p = 0.5.
  double t = std::sqrt(-2.0 * std::log(q)) - 1.1774100225154747;
  double z;
  if (q > 0.01) {
    z = t * horner(N1, 8, t) / horner(D1, 8, t);
  } else {
    // In the far tail t grows, so the polynomials use its reciprocal.
    double u = 1.0 / t;
    z = t * horner(N2, 9, u) / horner(D2, 8, u);
  }
  return (p <= 0.5) ? -z : z;
}
