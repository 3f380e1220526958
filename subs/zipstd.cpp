// Standardisation of the columns of an input-transformation record: the location the score code
// subtracts and the multiplier it applies afterwards.
#include <cmath>

#include "dsup/dsup.h"
#include "subs/zint.h"
#include "subs/zip.h"

namespace {

constexpr double kZero = 1.1368683772161608e-13;
constexpr double kFloor = 4.440892098500628e-16;

// Names only the methods that interval columns refuse; a null return tells refuse to print the
// number instead.
const char *methodName(int m) {
  switch (m) {
    case 2: return "MEDIAN";
    case 10: return "IQR";
    case 11: return "MAD";
    case 12: return "ABW";
    case 13: return "AHUBER";
    case 14: return "AGK";
    case 15: return "SPACING";
    case 16: return "LEASTP";
    case 17: return "AWAVE";
    default: return nullptr;
  }
}

// The message of a method an interval column cannot use; 2000.
int refuse(int m) {
  if (const char *n = methodName(m))
    xpslog("%1zSTDIZE=%s does not work yet for VAR variables", n);
  else
    xpslog("std=%i? not working yet", m);
  return 2000;
}

inline double transform(double v, double loc, double scale) {
  double t = (v - loc) * (1 / scale);
  return std::fabs(t) < scale * kZero ? 0.0 : t;
}

// Requests at least one element, so a dim of 0 does not turn into a request for zero bytes.
double *allocDoubles(VekPool *pool, int n) {
  return static_cast<double *>(vmalcp_handler(pool, static_cast<int64_t>(n > 0 ? n : 1) * sizeof(double), 0x2000));
}

}  // namespace

// Works column by column: choose a path, estimate location and scale, then store the reciprocal
// scale. Class columns have their rows in value rewritten in place, and replacement values are
// rewritten too, so a second call on the same record would start from already standardised
// numbers. zipstat must have run, since a column without stdx is skipped unless it is the
// indicator.
int zipstd(ZIPVAR *zv, VekPool *pool, const QjdbHeader *hd, double *scratch) {
  const int dim = zv->dim;
  const double r = std::sqrt(static_cast<double>(dim));
  const double miss = zsub::missing();
  if (!zv->location && !(zv->location = allocDoubles(pool, dim))) return 1016;
  if (!zv->stdize && !(zv->stdize = allocDoubles(pool, dim))) return 1016;
  if (!zv->unstdize && !(zv->unstdize = allocDoubles(pool, dim))) return 1016;
  int status = 0;
  const bool interval = zv->cats == 0;
  const int m = zv->std;
  const QjdbVariable *mv = zv->meta;
  const double T = hd ? hd->tolScale : 1.0;
  const double Wt = hd ? hd->weight : 0.0, N = hd ? hd->nobs : 0.0;
  const double W = mv ? mv->weight : 0.0;
  static const char kBlankVardef[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  const char *vardef = hd ? hd->vardef : kBlankVardef;
  // Every column starts as the identity (location 0, scale 1), and whatever is skipped below keeps
  // that.
  for (int j = 0; j < dim; ++j) {
    zv->location[j] = 0;
    zv->unstdize[j] = 1;
    const bool indicator = zv->miv && j == zv->mivx;
    bool setMultiplier = true;
    if (m != 0) {
      enum { kClass, kIndicator, kInterval, kSkip } path;
      // The indicator is tested before stdx, so a zero or missing deviation does not skip it. For
      // other columns such a deviation means there is no spread to scale by.
      if (indicator)
        path = interval ? kIndicator : kClass;
      else if (!zv->stdx || zsub::isMissing(zv->stdx[j]) || zv->stdx[j] == 0)
        path = kSkip;
      else
        path = interval ? kInterval : kClass;
      if (path == kClass) {
        // The taking-part levels as weighted observations of the column.
        int n = 0;
        double total = 0;
        // The first cats doubles of scratch hold values, the next cats hold weights. Without
        // scratch no level is collected, total stays 0 and the column keeps the identity.
        double *vals = scratch, *wts = scratch ? scratch + zv->cats : nullptr;
        for (int q = 0; scratch && q < zv->cats; ++q) {
          if (zv->empty && zv->empty[q]) continue;
          double v;
          // The missing level counts at its replacement value, or not at all if it has none. With
          // codes 0 and 1 of frequency 1 each and a missing level of frequency 2 replaced by 1,
          // the mean is 3/4.
          if (q == zv->levmiss) {
            if (!zv->missv || zsub::isMissing(zv->missv[j])) continue;
            v = zv->missv[j];
          } else {
            v = zv->value ? zv->value[static_cast<int64_t>(q) * dim + j] : 0.0;
          }
          const double f = mv && mv->levelFreq ? mv->levelFreq[q] : 0.0;
          vals[n] = v;
          wts[n] = f;
          total += f;
          ++n;
        }
        if (total != 0) {
          ZsdzRequest req{};
          req.method = m;
          req.initial = 0;
          req.tune = zv->tune;
          req.n = n;
          req.values = vals;
          req.weights = wts;
          req.sorted = 0;
          if (zv->namex) req.name = zv->namex[j];
          for (int c = 0; c < 8; ++c) req.vardef[c] = vardef[c];
          const int st = zstdize(&req);
          if (!zsub::isMissing(req.location)) zv->location[j] = req.location;
          if (!zsub::isMissing(req.scale)) {
            zv->unstdize[j] = req.scale;
            // Must come before the dim factor, which then applies to the substitute as well: range
            // 1 in 4 columns gives 0.01 * 2 = 0.02.
            if (req.scale == 0) {
              xpslog("%2zThe estimated scale for %*v is zero and will be replaced by the range divided by 100.",
                     static_cast<int>(req.name.curlen), req.name.data ? req.name.data : "");
              zv->unstdize[j] = (zv->maxx[j] - zv->minx[j]) * 0.01;
            }
          }
          // Spreads the variable's scale over its columns. With 4 columns a standard deviation is
          // doubled, so each column has variance 1/4 and together they weigh as much as one
          // standardised column.
          if (m == 3)
            zv->unstdize[j] *= dim;
          else if (m == 4 || m == 5 || m == 6 || (m >= 10 && m <= 17))
            zv->unstdize[j] *= r;
          const double loc = zv->location[j], sc = zv->unstdize[j];
          if (sc > 0) {
            if (zv->missv && !zsub::isMissing(zv->missv[j])) zv->missv[j] = transform(zv->missv[j], loc, sc);
            // zipmiss can let unrecv share the missv array; without the pointer test a shared
            // value would be transformed twice.
            if (zv->unrecv && zv->unrecv != zv->missv && !zsub::isMissing(zv->unrecv[j]))
              zv->unrecv[j] = transform(zv->unrecv[j], loc, sc);
            for (int q = 0; zv->value && q < zv->cats; ++q) {
              if (q == zv->levmiss || (zv->empty && zv->empty[q])) continue;
              double &v = zv->value[static_cast<int64_t>(q) * dim + j];
              v = transform(v, loc, sc);
            }
          }
          // The worst status is kept and the loop goes on, so one failing column does not stop the
          // others.
          if (st > status) status = st;
          if (st > 4) setMultiplier = false;
        }
      } else if (path == kIndicator) {
        // Wt - W is the weight of the missing rows, where the indicator is 1. If it is zero within
        // rounding, the column is constant and keeps the identity.
        if (W > 0 && !(Wt - W <= Wt * 4 * 1.110223024625157e-16 * T)) {
          const double p = (Wt - W) / Wt;
          switch (m) {
            case 1: zv->location[j] = p; break;
            case 3: zv->unstdize[j] = (Wt - W) * dim; break;
            // The indicator holds only 0 and 1, so its sum of squares equals its sum, Wt - W.
            case 4: zv->unstdize[j] = std::sqrt(Wt - W) * r; break;
            case 5: zv->unstdize[j] = std::sqrt(p) * r; break;
            case 6: {
              double d1 = zvardiv(vardef, N, 1, Wt), d0 = zvardiv(vardef, N, 0, Wt);
              if (!(d1 > kFloor * T)) d1 = 1;
              if (!(d0 > kFloor * T)) d0 = 1;
              zv->location[j] = p;
              // p * (1 - p) is the variance with divisor d0; d0 / d1 changes it to the VARDEF
              // divisor with one degree of freedom taken off.
              zv->unstdize[j] = std::sqrt(p * (1 - p) * d0 / d1) * r;
              break;
            }
            // Maps 0 and 1 to -1 and 1.
            case 8: zv->location[j] = 0.5; zv->unstdize[j] = 0.5; break;
            case 0: case 7: case 9: break;
            default: {
              const int st = refuse(m);
              if (st > status) status = st;
            }
          }
        }
      } else if (path == kInterval) {
        if (W > 0) {
          // X is still in raw units here. When present, the missing weight Wt - W is treated as
          // observations at X.
          const bool hasX = zv->missv && !zsub::isMissing(zv->missv[j]);
          const double X = hasX ? zv->missv[j] : 0.0;
          const double S = mv->sum, U = mv->uss, C = mv->css, s = mv->std;
          const double mn = mv->minimum, mx = mv->maximum;
          const double mean = S / W;
          switch (m) {
            case 1: zv->location[j] = hasX ? (S + X * (Wt - W)) / Wt : mean; break;
            case 3: zv->unstdize[j] = (hasX ? S + X * (Wt - W) : S) * dim; break;
            case 4: zv->unstdize[j] = (hasX ? std::sqrt(U + X * X * (Wt - W)) : std::sqrt(U)) * r; break;
            case 5: zv->unstdize[j] = (hasX ? std::sqrt((U + X * X * (Wt - W)) / Wt) : std::sqrt(U / W)) * r; break;
            case 6:
              if (!hasX) {
                zv->location[j] = mean;
                zv->unstdize[j] = (zsub::isMissing(s) ? 1.0 : s) * r;
              } else {
                // Merges the missing weight without rereading data: a is the shift of the mean,
                // and W * a * (X - mean) is what the corrected sum of squares gains. Mean 5, X 11,
                // W 4 and Wt 6 give a = 2 and a gain of 48.
                const double a = (X - mean) * (Wt - W) / Wt;
                zv->location[j] = mean + a;
                const double C1 = C + W * a * (X - mean);
                double d1 = zvardiv(vardef, N, 1, Wt);
                if (!(d1 > kFloor * T)) d1 = 1;
                zv->unstdize[j] = std::sqrt(C1 / d1) * r;
              }
              break;
            case 7:
              // X can only widen the range: with 2 to 8, X = 5 changes nothing, while X = 10 gives
              // location 2 and scale 8.
              if (hasX && X > mx) {
                zv->location[j] = mn;
                zv->unstdize[j] = X - mn;
              } else {
                const double lo = hasX ? std::fmin(X, mn) : mn;
                zv->location[j] = lo;
                zv->unstdize[j] = mx - lo;
              }
              break;
            case 8:
              if (hasX && X > mx) {
                zv->location[j] = (X + mn) / 2;
                zv->unstdize[j] = (X - mn) / 2;
              } else {
                const double lo = hasX ? std::fmin(X, mn) : mn;
                zv->location[j] = (mx + lo) / 2;
                zv->unstdize[j] = (mx - lo) / 2;
              }
              break;
            case 9: {
              // The location stays 0, so a raw zero remains zero and the data fall within -1 to 1.
              double a = std::fmax(std::fabs(mx), std::fabs(mn));
              if (hasX) a = std::fmax(a, std::fabs(X));
              zv->unstdize[j] = a;
              break;
            }
            case 0: break;
            default: {
              const int st = refuse(m);
              if (st > status) status = st;
            }
          }
          // Done last because the estimates above need the raw X.
          if (zv->missv && !zsub::isMissing(zv->missv[j]) && zv->unstdize[j] > 0)
            zv->missv[j] = transform(zv->missv[j], zv->location[j], zv->unstdize[j]);
        }
      }
    }
    // A scale that is not positive gives multiplier 0 instead of a division by zero. After a
    // status above 4, stdize is not assigned here.
    if (setMultiplier) zv->stdize[j] = zv->unstdize[j] > 0 ? 1 / zv->unstdize[j] : 0;
  }
  (void)miss;
  return status;
}
