// One-step A-estimators of location and scale: biweight, Huber and wave.
#include <cmath>

#include "dsup/dsup.h"
#include "subs/zint.h"
#include "subs/zsdz.h"
#include "subs/zsdzint.h"

namespace {

constexpr double kPi = 3.14159265358979;

// The initial estimate of the request's initial method, on the same observations.
int initialEstimate(ZsdzRequest *req) {
  // The estimators called below choose their formula from req->method, so it is switched for the
  // call and restored before the normal exit.
  const int saved = req->method;
  int st = 0;
  req->method = req->initial;
  switch (req->initial) {
    case 1: case 3: case 5: case 6:
      st = zsdzmnt(req);
      break;
    case 2: case 7: case 8: case 9: case 10: case 11:
      st = zsdzqntl(req);
      break;
    case 4:
      st = zsdzeucl(req);
      break;
    case 14: {
      // AGK centres and scales the values it is given: it works on a copy.
      const int64_t bytes = static_cast<int64_t>(req->n > 0 ? req->n : 1) * sizeof(double);
      double *copy = static_cast<double *>(zsdzi::alloc(bytes));
      if (!copy) {
        xmemmsg(bytes);
        st = 116;
        break;
      }
      double *orig = req->values;
      for (int i = 0; i < req->n; ++i) copy[i] = orig[i];
      req->values = copy;
      st = zsdzclus(req);
      // The original pointer goes back before the copy is freed, so the request never points at
      // released memory.
      req->values = orig;
      zsdzi::release(copy, bytes);
      break;
    }
    case 15:
      st = zsdzclus(req);
      break;
    case 16:
      st = zsdzlstp(req);
      break;
    case 12: case 13: case 17:
      xpslog("INITIAL= AHUBER, ABW or AWAVE is not valid when METHOD = AHUBER, ABW or AWAVE is specified.");
      st = 2000;
      break;
    default:
      // An unlisted initial method falls back to 11. The status is dropped here; the caller's test
      // for missing estimates catches a failure.
      req->method = 11;
      zsdzqntl(req);
      st = 0;
      break;
  }
  req->method = saved;
  return st;
}

}  // namespace

// Takes one Newton-type step from the initial location m0, with distances measured in units of c *
// s0. The returned status keeps a warning from the initial estimate.
int zsdzhub(ZsdzRequest *req) {
  const double miss = zsub::missing();
  const int method = req->method;
  // The default is written back to the request, so it stays visible to the caller.
  if (zsub::isMissing(req->tune) || std::fabs(req->tune) <= ZSDZ_WMIN)
    req->tune = method == 13 ? 1.5 : method == 12 ? 9.0 : 6.5973445725385655;
  const double c = req->tune;
  req->location = miss;
  req->scale = miss;
  int status = initialEstimate(req);
  if (status == 2000) return status;
  const double m0 = req->location, s0 = req->scale;
  const int nl = zsdzi::nameLen(req);
  const char *nt = zsdzi::nameText(req);
  if (zsub::isMissing(m0) || zsub::isMissing(s0)) {
    req->location = miss;
    req->scale = miss;
    xpslog("ERROR: The initial estimates of variable %*v are invalid for computing A-Estimates.", nl, nt);
    // A milder status is raised to 112, while a higher one such as 116 is kept.
    return status > 112 ? status : 112;
  }
  if (s0 <= ZSDZ_WMIN) {
    req->location = miss;
    req->scale = miss;
    xpslog("ERROR: The initial scale estimator of variable %*v is less than or equal to 0.", nl, nt);
    return status > 112 ? status : 112;
  }
  req->location = miss;
  req->scale = miss;
  const double h = c * s0;
  double W = 0, sp = 0, sd = 0, sp2 = 0;
  bool any = false;
  for (int i = 0; i < req->n; ++i) {
    double w;
    if (!zsdzi::usable(req, i, &w)) continue;
    any = true;
    const double x = req->values[i];
    if (zsub::isMissing(x)) continue;
    const double u = (x - m0) / h;
    // W is added before the cutoffs below, so observations too far out to enter the sums still
    // count in the scale formula.
    W += w;
    double psi, dpsi;
    if (method == 13) {
      // With c = 1.5 and s0 = 2, h is 3; a value 6 above m0 has u = 2, so psi is held at 1 and
      // dpsi is 0.
      psi = u < -1 ? -1 : (u > 1 ? 1 : u);
      dpsi = std::fabs(u) <= 1 ? 1 : 0;
    } else if (method == 12) {
      if (!(std::fabs(u) < 1)) continue;
      const double v = 1 - u * u;
      psi = u * v * v;
      // This is the derivative of psi and turns negative once |u| exceeds about 0.447: u = 0.5
      // gives -0.1875. That is why sd can cancel out and the scale uses its absolute value.
      dpsi = v * (1 - 5 * u * u);
    } else {
      if (!(std::fabs(u) <= 1)) continue;
      psi = std::sin(kPi * u) / kPi;
      dpsi = std::cos(kPi * u);
    }
    sp += w * psi;
    sd += w * dpsi;
    sp2 += w * psi * psi;
  }
  if (!any) {
    zsdzi::freqMessage(req);
    return 108;
  }
  // A vanishing slope would make the step divide by nearly zero, so the initial estimates are
  // returned instead.
  if (std::fabs(sd) <= 1e-14) {
    req->location = m0;
    req->scale = s0;
    return status;
  }
  req->location = m0 + h * sp / sd;
  // The second letter of vardef selects the divisor W - 1, which needs W > 1; otherwise the
  // divisor is W, already simplified in the last formula.
  if (req->vardef[1] == 'F') {
    if (W > 1) {
      req->scale = h * W * std::sqrt(sp2 / (W - 1)) / std::fabs(sd);
    } else {
      xpslog("WARNING: DF= 0 for variable %*v. The scale estimator is set 0.", nl, nt);
      req->scale = 0.0;
      if (status < 4) status = 4;
    }
  } else {
    req->scale = h * std::sqrt(W * sp2) / std::fabs(sd);
  }
  return status;
}
