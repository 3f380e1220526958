// Derivatives of the negative log-probability pieces of the probit and complementary log-log
// links with respect to the linear predictor (the interval piece: its midpoint and half-width).
#include <cmath>

#include "qjr/estimate/qjrest.h"
#include "subs/zsubs.h"

namespace {
constexpr double kInvSqrt2Pi = 0.3989422804014327;
constexpr double kLogBig = 709.78271289339;
constexpr double kLogSmall = -70.978271289339;
constexpr double kSmallG = 1.053671212772351e-08;
constexpr double kTinyP = 1.491668147e-153;

double phi(double z) { return kInvSqrt2Pi * std::exp(-0.5 * z * z); }

// The inverse Mills ratio z / (1 - 1/(z^2 + 3) - 6/(z^6 + 13 z^4 + 25 z^2 + 145)) of a far tail.
double millsAsymptotic(double z) {
  const double z2 = z * z;
  return z / (1.0 - 1.0 / (z2 + 3.0) - 6.0 / (z2 * z2 * z2 + 13.0 * z2 * z2 + 25.0 * z2 + 145.0));
}

// The five interval derivatives from P = F(u) - F(l) and A, B, C, D of the two end points.
void intervalOut(double P, double A, double B, double C, double D, double *out) {
  const double P2 = P * P;
  out[0] = -A / P;
  out[1] = (A * A - P * C) / P2;
  out[2] = -B / P;
  out[3] = (A * B - P * D) / P2;
  out[4] = (B * B - P * C) / P2;
}
}  // namespace

int zprbwnm(int kind, const double *values, void *, double *out) {
  const double z = values[0];
  switch (kind) {
    case QJR_LINK_DENSITY:
      out[0] = z;
      out[1] = 1.0;
      return 0;
    case QJR_LINK_UPPER: {
      if (z < -20) {
        out[0] = out[1] = 0.0;
        return 0;
      }
      const double lam = z < 6 ? phi(z) / zprbnrm(-z) : millsAsymptotic(z);
      out[0] = lam;
      out[1] = lam * (lam - z);
      return 0;
    }
    case QJR_LINK_LOWER: {
      if (z > 20) {
        out[0] = out[1] = 0.0;
        return 0;
      }
      const double lam = z > -6 ? -phi(z) / zprbnrm(z) : millsAsymptotic(z);
      out[0] = lam;
      out[1] = lam * (lam - z);
      return 0;
    }
    default: {
      // Mirrored to the left tail, where the difference of the two probabilities is accurate.
      const double m = values[0], w = values[1];
      const double mm = -std::fabs(m);
      const double u = mm + w, l = mm - w;
      const double P = zprbnrm(u) - zprbnrm(l);
      const double pu = u < -20 ? 0.0 : phi(u), pl = l < -20 ? 0.0 : phi(l);
      intervalOut(P, pu - pl, pu + pl, -u * pu + l * pl, -u * pu - l * pl, out);
      if (m > 0) {
        out[0] = -out[0];
        out[3] = -out[3];
      }
      return 0;
    }
  }
}

int zprbwwb(int kind, const double *values, void *, double *out) {
  const double z = values[0];
  if (z >= kLogBig) {
    if (kind != QJR_LINK_LOWER) return 1;
    out[0] = out[1] = 0.0;
    return 0;
  }
  switch (kind) {
    case QJR_LINK_DENSITY: {
      const double g = std::exp(z);
      out[0] = g - 1.0;
      out[1] = g;
      return 0;
    }
    case QJR_LINK_UPPER: {
      const double g = std::exp(z);
      out[0] = out[1] = g;
      return 0;
    }
    case QJR_LINK_LOWER: {
      // -log F(z) with F(z) = 1 - exp(-e^z); below the small-g bound e^(z-g)/g is exp(-g), which
      // also serves far into the left tail where e^z underflows (derivatives -1 and 0).
      const double g = std::exp(z);
      const double lam = (g >= kSmallG && z > kLogSmall) ? -std::exp(z - g) / (1.0 - std::exp(-g))
                                                          : -std::exp(-g);
      out[0] = lam;
      out[1] = lam * (1.0 - g + lam);
      return 0;
    }
    default: {
      const double m = values[0], w = values[1];
      const double u = m + w, l = m - w;
      if (u >= kLogBig || l >= kLogBig) return 1;
      const double eu = std::exp(u), el = std::exp(l);
      const double P = std::exp(-el) - std::exp(-eu);
      if (std::fabs(P) < kTinyP) return 1;
      const double fu = std::exp(u - eu), fl = std::exp(l - el);
      const double dfu = fu * (1.0 - eu), dfl = fl * (1.0 - el);
      intervalOut(P, fu - fl, fu + fl, dfu - dfl, dfu + dfl, out);
      return 0;
    }
  }
}
