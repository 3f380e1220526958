// Worth of a cut between two ordered groups of rows, used to rank the candidate cuts when an input
// is reduced to atoms: the between-sides sum of squares of an interval target (divided by a pooled
// dispersion within windows), and for a class target the chi-square, impurity (entropy, Gini,
// misclassification) or weight-of-evidence value of the two sides.  Impurity values are stored as
// I + 1 and turned round once a whole sequence is valued, so that the purest cut ranks highest.
//
// Two forms of the class target exist: the sorted-values form with K classes, and the categories
// form of a binary target, which sees only class v and the rest.  They differ in their tie rules
// and in which terms count, as noted at each.
#define DSUP_MODULE "kelatom"
#include <cmath>
#include <cstring>

#include "kel/search/kelsearch.h"

namespace {

constexpr double E1 = KEL_SMALL;
constexpr double FLOOR = 1e-12;

double woe_term(double p, double q) {
  if (p > FLOOR && q > FLOOR) return (p - q) * std::log(p / q);
  if (p > FLOOR) return p * std::log(p / FLOOR);
  if (q > FLOOR) return q * std::log(q / FLOOR);
  return 0;
}

// Weight-of-evidence value of two sides with class weights (a, b) each; totals before adjustment.
double woe(double al, double bl, double ar, double br, double adjustment) {
  const double Ta = al + ar, Tb = bl + br;
  auto side = [&](double a, double b) {
    if (a <= KEL_EPS || b <= KEL_EPS) {
      a += adjustment;
      b += adjustment;
    }
    return woe_term(Ta > 0 ? a / Ta : 0.0, Tb > 0 ? b / Tb : 0.0);
  };
  return side(al, bl) + side(ar, br);
}

double class_term(int criterion, double s) {
  switch (criterion) {
    case KEL_CRIT_ENTROPY:
    case KEL_CRIT_ERATIO:
      return s > 0 ? -s * std::log(s) : 0.0;
    case KEL_CRIT_GINI:
    case KEL_CRIT_GRATIO:
      return s * (1 - s);
    default:  // MISCLASS
      return s;
  }
}

// Impurity of one side of the sorted-values form.
double side_impurity(int criterion, int K, const KelCutSide &side, const double *matrix) {
  if (!(side.total > 0)) return 0;
  if (matrix == nullptr && (criterion == KEL_CRIT_GINI || criterion == KEL_CRIT_GRATIO)) {
    // The common case, valued at every boundary of every sorted input: the sum below, less the
    // criterion's choice per class.
    double I = 0;
    for (int k = 0; k < K; ++k) {
      if (!(side.w[k] > E1)) continue;
      const double s = side.w[k] / side.total;
      I += s * (1 - s);
    }
    return I;
  }
  int d = -1;
  if (criterion == KEL_CRIT_MISCLASS || matrix != nullptr) {
    if (matrix != nullptr) {
      double least = 0;
      for (int j = 0; j < K; ++j) {
        double cost = 0;
        for (int k = 0; k < K; ++k) cost += side.w[k] * matrix[j * K + k];
        if (j == 0 || cost < least - E1) {
          least = cost;
          d = j;
        }
      }
    } else {
      double most = 0;
      for (int k = 0; k < K; ++k)
        if (k == 0 || side.w[k] > most + E1) {
          most = side.w[k];
          d = k;
        }
    }
  }
  double I = 0;
  for (int k = 0; k < K; ++k) {
    if (!(side.w[k] > E1)) continue;
    double t = class_term(criterion, side.w[k] / side.total);
    if (matrix != nullptr) t *= matrix[d * K + k];
    else if (criterion == KEL_CRIT_MISCLASS && k == d) t = 0;
    I += t;
  }
  return I;
}

// Impurity of one side of the categories form: class v weighs v, the other class t - v.
double binary_side_impurity(int criterion, double v, double t, const double *matrix) {
  const double o = t - v;
  if (!(v > E1) || !(o > E1)) return 0;  // a pure side
  const bool decides = criterion == KEL_CRIT_MISCLASS || matrix != nullptr;
  int d = 1;
  if (decides) {
    if (matrix != nullptr) {
      double cv = v * matrix[0] + o * matrix[1], co = v * matrix[2] + o * matrix[3];
      d = cv < co - E1 ? 0 : 1;
    } else {
      d = o < v - E1 ? 0 : 1;
    }
  }
  double tv = class_term(criterion, v / t), to = class_term(criterion, o / t);
  if (matrix != nullptr) {
    tv *= matrix[d * 2 + 0];
    to *= matrix[d * 2 + 1];
  } else if (criterion == KEL_CRIT_MISCLASS) {
    (d == 0 ? tv : to) = 0;
  }
  return tv + to;
}

}  // namespace

bool kel_cut_is_impurity(int32_t criterion) {
  return criterion == KEL_CRIT_ENTROPY || criterion == KEL_CRIT_ERATIO || criterion == KEL_CRIT_GINI ||
         criterion == KEL_CRIT_GRATIO || criterion == KEL_CRIT_MISCLASS;
}

double kel_cut_worth_interval_window(double wl, double sl, double ql, double wr, double sr, double qr) {
  double B = kel_cut_worth_interval(wl, sl, wr, sr);
  if (B <= E1) return B;
  // Pooled dispersion: the within-window sum of squares over the weight of both windows.
  double within = (ql - sl * sl / wl) + (qr - sr * sr / wr);
  double V = within / (wl + wr);
  if (V < B * 1e-05) V = B * 1e-05;
  return V > E1 ? B / V : B;
}

double kel_cut_worth_class(int32_t criterion, int32_t classes, KelCutSide left, KelCutSide right,
                           const double *matrix, double woe_adjustment) {
  const int K = classes;
  const double WL = left.total, WR = right.total, W = WL + WR;
  if (!(WL > 0) || !(WR > 0)) return 0;
  switch (criterion) {
    case KEL_CRIT_CHISQ:
    case KEL_CRIT_PCHISQ: {
      double sum = 0;
      for (int k = 0; k < K; ++k) {
        double T = left.w[k] + right.w[k];
        if (T < E1) continue;
        double EL = T * WL / W, ER = T * WR / W;
        sum += (left.w[k] - EL) * (left.w[k] - EL) / (T * WL) + (right.w[k] - ER) * (right.w[k] - ER) / (T * WR);
      }
      return sum;
    }
    case KEL_CRIT_WOE:
      return woe(left.w[0], left.w[1], right.w[0], right.w[1], woe_adjustment);
    default: {
      double I = side_impurity(criterion, K, left, matrix) * WL / W + side_impurity(criterion, K, right, matrix) * WR / W;
      return I + 1.0;
    }
  }
}

double kel_cut_worth_binary(int32_t criterion, double vl, double wl, double vr, double wr, const double *matrix,
                            double woe_adjustment) {
  const double W = wl + wr;
  if (!(wl > 0) || !(wr > 0)) return 0;
  switch (criterion) {
    case KEL_CRIT_CHISQ:
    case KEL_CRIT_PCHISQ: {
      const double V = vl + vr, O = W - V;
      double sum = 0;
      auto cellv = [&](double obs, double col, double side) {
        double e = col * side / W;
        if (e > 0) sum += (obs - e) * (obs - e) / e;
      };
      cellv(vl, V, wl);
      cellv(wl - vl, O, wl);
      cellv(vr, V, wr);
      cellv(wr - vr, O, wr);
      return sum;
    }
    case KEL_CRIT_WOE:
      return woe(vl, wl - vl, vr, wr - vr, woe_adjustment);
    default: {
      double I = binary_side_impurity(criterion, vl, wl, matrix) * wl / W +
                 binary_side_impurity(criterion, vr, wr, matrix) * wr / W;
      return I + 1.0;
    }
  }
}

void kel_cut_worth_invert(int64_t n, double *values, int32_t floor_small) {
  const double top = kel_largest_above(n, values, 0.0) + 1.0;
  // Two values at a time without a branch (worths of 0 fall among the others as the data has it):
  // the same difference and tests for each.
  typedef double Pair __attribute__((vector_size(16)));
  typedef int64_t PairMask __attribute__((vector_size(16)));
  const Pair zero = {0.0, 0.0}, t = {top, top}, eps = {floor_small ? KEL_EPS : 0.0, floor_small ? KEL_EPS : 0.0};
  int64_t i = 0;
  for (; i + 2 <= n; i += 2) {
    Pair v, d;
    std::memcpy(&v, values + i, sizeof v);
    d = t - v;
    PairMask vb, db;
    std::memcpy(&vb, &v, sizeof vb);
    std::memcpy(&db, &d, sizeof db);
    const PairMask turn = v > zero, keep = ~(d < eps);
    const PairMask out = (db & keep & turn) | (vb & ~turn);
    std::memcpy(values + i, &out, sizeof out);
  }
  for (; i < n; ++i) {
    if (!(values[i] > 0)) continue;
    values[i] = top - values[i];
    if (floor_small && values[i] < KEL_EPS) values[i] = 0;
  }
}

void kel_cut_windows(int64_t n, const double *g, double half, int64_t *left_start, int64_t *right_end) {
  auto weight = [&](int64_t i) { return g[i] > 0 ? g[i] : 0.0; };
  // The right window starts as the first groups whose weight, added one by one, first exceeds half.
  int64_t lo = 0, hi = -1;
  double lw = 0, rw = 0;
  while (hi + 1 < n && !(rw > half)) rw += weight(++hi);
  for (int64_t i = 0; i + 1 < n; ++i) {
    // Group i passes from the right window to the left one (hi >= i always holds here).
    rw -= weight(i);
    lw += weight(i);
    // The left window drops its oldest groups, and empty ones at its start, while it weighs more
    // than half; the group just passed stays.
    while (lo < i && (lw > half || !(g[lo] > 0))) lw -= weight(lo++);
    if (hi < i + 1) {
      hi = i + 1;
      rw = weight(hi);
    }
    while (hi + 1 < n && rw < half) rw += weight(++hi);
    left_start[i] = lo;
    right_end[i] = hi;
  }
}
