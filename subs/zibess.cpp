// Modified Bessel function of the first kind, I_nu(x), on the log scale throughout.
#include <cfloat>
#include <cmath>

#include "subs/zint.h"
#include "subs/zsubs.h"

namespace {

// Coefficients of u_k(p) = p^k P_k(p^2), k = 1..11, of the uniform asymptotic expansion
// (Abramowitz and Stegun 9.3.9, 9.3.10), each P_k by ascending powers.
const double kDebye[77] = {
  // u_1
  0.125, -0.20833333333333334,
  // u_2
  0.0703125, -0.40104166666666669, 0.3342013888888889,
  // u_3
  0.0732421875, -0.89121093750000002, 1.8464626736111112, -1.0258125964506173,
  // u_4
  0.112152099609375, -2.3640869140624998, 8.78912353515625, -11.207002616222994, 4.6695844234262474,
  // u_5
  0.22710800170898438, -7.3687943594796321, 42.534998745388457, -91.818241543240021, 84.636217674600729, -28.212072558200244,
  // u_6
  0.57250142097473145, -26.491430486951554, 218.19051174421159, -699.57962737613252, 1059.9904525279999, -765.25246814118168, 212.57013003921713,
  // u_7
  1.7277275025844574, -108.09091978839466, 1200.9029132163525, -5305.646978613403, 11655.393336864534, -13586.550006434138, 8061.7221817373093, -1919.4576623184071,
  // u_8
  6.074042001273483, -493.915304773088, 7109.5143024893641, -41192.65496889755, 122200.46498301746, -203400.17728041555, 192547.00123253153, -96980.598388637518, 20204.291330966149,
  // u_9
  24.380529699556064, -2499.8304818112097, 45218.768981362729, -331645.17248456361, 1268365.2733216248, -2813563.2265865342, 3763271.2976564039, -2998015.9185381066, 1311763.6146629772, -242919.18790055133,
  // u_10
  110.01714026924674, -13886.08975371704, 308186.40461266239, -2785618.1280864547, 13288767.166421818, -37567176.660763353, 66344512.274729028, -74105148.211532652, 50952602.492664643, -19706819.118432228, 3284469.8530720379,
  // u_11
  551.33589612202059, -84005.433603024081, 2243768.1779224495, -24474062.72573873, 142062907.79753309, -495889784.27503031, 1106842816.8230145, -1621080552.1083372, 1553596899.57058, -939462359.6815784, 325573074.18576574, -49329253.66450996,
};

// terms[0] = 1, terms[k] = P_k(p^2) r^k.
void get_u(double r, double p, double *terms) {
  // kDebye stores the polynomials back to back, P_k taking k + 1 numbers, so c moves on by k + 1
  // after each: 2 + 3 + ... + 12 = 77. Horner's rule runs from the highest coefficient down.
  double p2 = p * p;
  terms[0] = 1.0;
  const double *c = kDebye;
  double rk = 1.0;
  for (int k = 1; k <= 11; k++) {
    rk *= r;
    double s = c[k];
    for (int j = k - 1; j >= 0; j--) s = s * p2 + c[j];
    terms[k] = s * rk;
    c += k + 1;
  }
}

double series(ZbessRequest *q) {
  double mu = q->workOrder, h = q->halfX;
  double f;
  // f is the log of the leading term (x/2)^mu / Gamma(mu+1). From 15 up Stirling's form is merged
  // into it, so that mu log(h) and the log gamma need not be subtracted as two large numbers.
  if (mu < 15.0)
    f = mu * std::log(h) - zlgamma(mu + 1.0);
  else
    f = (mu + 0.5) * (std::log(h / (mu + 1.0)) + 1.0) - 0.5 * (std::log(h) - 1.0) -
        zsub::kLnSqrt2Pi - zlgbern(mu + 1.0);
  // Here f is so large that adding the log of the sum could not change it.
  if (std::fabs(f) * 1.110223024625157e-17 >= 1.0) return f;
  double S = 0.0, t = 1.0;
  int k = 1;
  for (;; k++) {
    t = t * q->halfXSq / (k * (mu + k));
    S += t;
    // The result is f + log(1 + S), so terms that are negligible beside |f| may be dropped as
    // well.
    if (!(std::fabs(t) > 1.110223024625157e-17 * (S + std::fabs(f))) || k == 100) break;
  }
  if (k >= 99) q->error = 1;
  return f + zln1px(S);
}

double largex(ZbessRequest *q) {
  // Terms of the large-argument expansion: for order 0 and x = 20 the first correction is 0.125 /
  // 20 = 0.00625.
  double m = 4.0 * q->order * q->order, h = 0.125 / q->x;
  double a = -(m - 1.0) * h;
  double s = 1.0 + a;
  int k = 1;
  while (std::fabs(a) > 1e-12 * std::fabs(s) && k < 50) {
    k++;
    a = -a * h * (m - (2.0 * k - 1.0) * (2.0 * k - 1.0)) / k;
    s += a;
  }
  if (k >= 49) q->error = 1;
  // The growing factor e^x is left out of the return value; this flag tells zibess to add x back
  // where the mode wants it.
  q->scaled = 1;
  return std::log(s) - zsub::kLnSqrt2Pi - 0.5 * std::log(q->x);
}

double largen(ZbessRequest *q) {
  double mu = q->workOrder;
  double z = q->x / mu, g = std::sqrt(1.0 + z * z);
  double eta = g + std::log(z / (1.0 + g));
  double p = 1.0 / g;
  double terms[12];
  // Passing p / mu as r makes terms[k] equal u_k(p) / mu^k. The sum then runs from the highest
  // term down and leaves out terms[0], which is the 1 added in the log.
  get_u(p / mu, p, terms);
  double s = 0.0;
  for (int k = 11; k >= 1; k--) s += terms[k];
  return mu * eta + std::log(1.0 + s) - 0.5 * std::log(6.283185307179586 * mu * g);
}

double recur(ZbessRequest *q) {
  double up = q->logUpper, lo = q->logLower;
  // Both starting values are scaled by the larger, with M holding the log of the scale, because
  // the functions themselves may be far outside the range of a double.
  double M = std::fmax(up, lo);
  double vu = std::exp(up - M), vl = std::exp(lo - M);
  double fr = q->orderFrac;
  // Steps down by I_(k-1) = (2k/x) I_k + I_(k+1), the stable direction, since the values grow as
  // the order falls. From a start of 26 to order 3, k runs from 26 to 4 and vl ends at the order
  // wanted.
  for (int k = q->recurStart; k >= q->orderInt + 1; k--) {
    double nv = (2.0 * (k + fr) / q->x) * vl + vu;
    vu = vl;
    vl = nv;
    if (nv > zsub::kHuge) {
      int e;
      // Both neighbours are divided by the same power of two, and its log goes into M, so the
      // recurrence continues unchanged.
      vl = std::frexp(nv, &e);
      vu = std::ldexp(vu, -e);
      M += e * zsub::kLn2;
    }
  }
  return std::log(vl) + M;
}

}  // namespace

int zibess(ZbessRequest *q) {
  q->scaled = 0;
  q->error = 0;
  q->halfX = q->x / 2.0;
  q->halfXSq = q->halfX * q->halfX;
  double nu = q->order, x = q->x;
  if (!(nu >= 0) || !(x >= 0)) {
    q->result = -DBL_MAX;
    q->error = 1;
    return 1;
  }
  double work;
  if (x == 0) {
    work = (nu == 0) ? 0.0 : -zsub::kHuge;
  } else {
    double ni = std::trunc(nu);
    q->orderInt = ni < 2147483647.0 ? static_cast<int32_t>(ni) : 2147483647;
    q->orderFrac = nu - ni;
    // Below this limit the first ratio of the power series, (x/2)^2 / (nu+1), is less than 1 and
    // the terms fall from the start; for x < 2 that always holds.
    if (x < 2.0 || q->halfXSq < nu + 1.0) {
      q->workOrder = nu;
      work = series(q);
    } else if (x >= 17.0 && nu < 1.348 * std::sqrt(x)) {
      work = largex(q);
    } else if (nu > 35.0) {
      q->workOrder = nu;
      work = largen(q);
    } else if (x <= 12.0) {
      // In this branch (x/2)^2 is at least nu + 1, so i exceeds the order and the recurrence has
      // room to run down. The two orders it starts from are also high enough for the series to
      // converge quickly.
      int i = static_cast<int>(std::ceil(q->halfXSq + 1.0));
      q->recurStart = i;
      q->twoOverX = 2.0 / x;
      q->workOrder = i + q->orderFrac + 1.0;
      q->logUpper = series(q);
      q->workOrder = i + q->orderFrac;
      q->logLower = series(q);
      work = recur(q);
    } else {
      // The order is at most 35 here, so the uniform expansion is applied at 35 and 36 plus the
      // fraction, where it is accurate, and the recurrence goes down from there. Order 35 itself
      // takes no step.
      q->recurStart = 35;
      q->twoOverX = 2.0 / x;
      q->workOrder = q->orderFrac + 36.0;
      q->logUpper = largen(q);
      q->workOrder = q->orderFrac + 35.0;
      q->logLower = largen(q);
      work = recur(q);
    }
  }
  // Mode 1 asks for e^-x times the function, and the other modes for the function itself. A result
  // from largex already lacks x, so x is added for the other modes; any other result has x taken
  // off for mode 1.
  if (q->scaled) {
    if (q->mode != 1) work += x;
  } else if (q->mode == 1) {
    work -= x;
  }
  if (q->mode == 2) {
    q->result = work;
    return q->error;
  }
  // A value too large for a double is an error and leaves result unwritten; mode 2 has returned
  // the log before this.
  if (work >= zsub::kLogBig) {
    q->error = 1;
    return 1;
  }
  q->result = std::exp(work);
  return q->error;
}
