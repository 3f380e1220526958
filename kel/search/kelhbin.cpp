// The direct two-way search of the merge engine: every cut of the atoms' order (nominal atoms
// sorted by a target statistic, then single atoms switched between the sides), a missing-value atom
// of an ordered input placed on the side where it helps most, and the two-branch worth of each
// criterion computed from the left, right and total sums.
//
// An interval target's sums are taken around a common shift, the mean of the first atom with weight
// (kel_dxs_centred).  The two-branch formulas only compare means and form within-branch sums
// q - s^2 / w, which the shift leaves unchanged.
#define DSUP_MODULE "kelhier"
#include <cfloat>
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/data/keldxs.h"
#include "kel/data/kelsort.h"
#include "kel/search/kelhier.h"

namespace {

constexpr double TINY = 1e-12;
constexpr double SIDE_MARGIN = 1.00001;
constexpr double LN2 = 0.6931471805599453;

// Impurity of the shares (p[k] + add[k]) / total (add may be null): entropy (natural log), Gini,
// or the share that the most frequent class does not hold (MISCLASS).
double impurity(int32_t criterion, const double *p, const double *add, int n, double total) {
  double h = criterion == KEL_CRIT_MISCLASS ? 0 : (criterion == KEL_CRIT_GINI || criterion == KEL_CRIT_GRATIO ? 1 : 0);
  double top = 0;
  for (int k = 0; k < n; ++k) {
    const double v = p[k] + (add != nullptr ? add[k] : 0);
    const double s = total > 0 ? v / total : 0;
    if (criterion == KEL_CRIT_MISCLASS) top = s > top ? s : top;
    else if (criterion == KEL_CRIT_GINI || criterion == KEL_CRIT_GRATIO) h -= s * s;
    else if (s > TINY && s < 1) h -= s * std::log(s);
  }
  return criterion == KEL_CRIT_MISCLASS ? (total > 0 ? 1 - top : 0) : h;
}

bool allowed_side(const uint8_t *allowed, int b) { return allowed == nullptr || allowed[b] != 0; }

}  // namespace

int kel_hier_worth_simple(int32_t c, int32_t, const double *sums, double w0, double w1, const double *m,
                          double x, int32_t criterion, const uint8_t *allowed, int32_t *side, double *worth) {
  const int32_t V = c > 2 ? c : 2;
  const double *o[2] = {sums, sums + V};
  const double *T = sums + 2 * V;
  const double W[2] = {w0, w1};
  const double g = w0 + w1;
  *side = m != nullptr ? 0 : INT32_MIN;
  *worth = 0;
  if (g < TINY) return 0;
  switch (criterion) {
    case KEL_CRIT_CHISQ:
    case KEL_CRIT_PCHISQ: {
      if (c < 1) return DSUP_RAISE(387);
      double u = 0;
      if (m != nullptr)
        for (int k = 0; k < c; ++k) u += m[k];
      double terms[2] = {0, 0};
      for (int b = 0; b < 2; ++b)
        for (int k = 0; k < c; ++k) {
          const double e = (T[k] + (m != nullptr ? m[k] : 0)) * W[b] / g;
          if (e > TINY) terms[b] += (e - o[b][k]) * (e - o[b][k]) / e;
        }
      *worth = terms[0] + terms[1];
      if (m != nullptr) {
        double best = 0;
        bool any = false;
        for (int b = 0; b < 2; ++b) {
          if (!allowed_side(allowed, b)) continue;
          double inc = 0;
          for (int k = 0; k < c; ++k) {
            const double e = (T[k] + m[k]) * (W[b] + u) / (g + u);
            if (e > TINY) inc += (e - o[b][k] - m[k]) * (e - o[b][k] - m[k]) / e;
          }
          inc -= terms[b];
          // The right side must beat the left by the margin; on the magnitude, as an increase may
          // be negative and a tie must stay on the left.
          if (!any || inc > best + (SIDE_MARGIN - 1) * std::fabs(best)) {
            best = inc;
            *side = b;
            any = true;
          }
        }
      }
      return 0;
    }
    case KEL_CRIT_F:
    case KEL_CRIT_PF: {
      const double I = T[0];
      double between = 0, within = 0;
      for (int b = 0; b < 2; ++b) {
        if (W[b] < TINY) continue;
        const double d = o[b][0] / W[b] - I / g;
        between += W[b] * d * d;
        within += o[b][1] - o[b][0] * o[b][0] / W[b];
      }
      double F;
      if (within >= TINY && g > 2 + 0.0001) F = between / (within / (g - 2));
      else F = between < TINY ? 0 : DBL_MAX;
      *worth = F;
      if (m == nullptr) return 0;
      double best = -1;
      for (int b = 0; b < 2; ++b) {
        if (!allowed_side(allowed, b)) continue;
        const double Sb = o[b][0], Wb = W[b];
        const double sq = Wb >= TINY ? Sb * Sb / Wb : 0;
        const double wp = within + m[1] - (Sb + m[0]) * (Sb + m[0]) / (Wb + x) + sq;
        if (wp < TINY || g + x <= 2 + 0.0001) {
          *side = b;
          *worth = between < TINY ? 0 : DBL_MAX;
          return 0;
        }
        const double q = (Sb + m[0]) / (Wb + x) - (I + m[0]) / (g + x);
        const double d = Wb >= TINY ? Sb / Wb - I / g : 0;
        const double Fb = (between + (Wb + x) * q * q - Wb * d * d) / (wp / (g + x - 2));
        if (Fb > best + 1024 * KEL_EPS * F) {
          best = Fb;
          *side = b;
          *worth = Fb;
        }
      }
      return 0;
    }
    case KEL_CRIT_VARIANCE: {
      auto value = [](double s0, double a, double s1, double b) {
        if (a < TINY || b < TINY) return 0.0;
        const double d = s0 / a - s1 / b;
        return d * d * a * b / ((a + b) * (a + b));
      };
      if (m == nullptr) {
        *worth = value(o[0][0], W[0], o[1][0], W[1]);
        return 0;
      }
      const bool left = allowed_side(allowed, 0), right = allowed_side(allowed, 1);
      const double vl = left ? value(o[0][0] + m[0], W[0] + x, o[1][0], W[1]) : 0;
      const double vr = right ? value(o[0][0], W[0], o[1][0] + m[0], W[1] + x) : 0;
      if (right && (!left || vr > SIDE_MARGIN * vl)) {
        *side = 1;
        *worth = vr;
      } else {
        *side = 0;
        *worth = vl;
      }
      return 0;
    }
    case KEL_CRIT_ENTROPY:
    case KEL_CRIT_ERATIO:
    case KEL_CRIT_GINI:
    case KEL_CRIT_GRATIO:
    case KEL_CRIT_MISCLASS: {
      if (c < 1) return DSUP_RAISE(387);
      double u = 0;
      if (m != nullptr)
        for (int k = 0; k < c; ++k) u += m[k];
      const double P = impurity(criterion, T, m, c, g + u);
      double r = P;
      double Ib[2];
      for (int b = 0; b < 2; ++b) {
        Ib[b] = impurity(criterion, o[b], nullptr, c, W[b]);
        r -= W[b] / g * Ib[b];
      }
      if (m != nullptr) {
        double best = 0;
        bool any = false;
        for (int b = 0; b < 2; ++b) {
          if (!allowed_side(allowed, b)) continue;
          const double gain = W[b] / g * Ib[b] - (W[b] + u) / (g + u) * impurity(criterion, o[b], m, c, W[b] + u);
          if (!any || gain > best) {
            best = gain;
            *side = b;
            any = true;
          }
        }
        r += best;
      }
      if (criterion == KEL_CRIT_ENTROPY) r /= LN2;
      *worth = r > 0 ? r : 0;
      return 0;
    }
    case KEL_CRIT_KS: {
      if (c < 1) return DSUP_RAISE(387);
      double best = -1, A = 0, B = 0, Am = 0, Bm = 0;
      for (int k = 0; k < c; ++k) {
        A += o[0][k];
        B += o[1][k];
        if (m == nullptr) {
          const double v = std::fabs((W[0] > 0 ? A / W[0] : 0) - (W[1] > 0 ? B / W[1] : 0));
          if (v > best) best = v;
          continue;
        }
        Am += m[k];
        Bm += m[k];
        for (int b = 0; b < 2; ++b) {
          if (!allowed_side(allowed, b)) continue;
          const double a = b == 0 ? A + Am : A, wa = b == 0 ? W[0] + x : W[0];
          const double bb = b == 1 ? B + Bm : B, wb = b == 1 ? W[1] + x : W[1];
          const double v = std::fabs((wa > 0 ? a / wa : 0) - (wb > 0 ? bb / wb : 0));
          if (v > best) {
            best = v;
            *side = b;
          }
        }
      }
      *worth = best > 0 ? best : 0;
      return 0;
    }
    default:
      return DSUP_RAISE(387);
  }
}

namespace {

struct Binary {
  KelMergeSearch *s;
  int32_t V;              // entries per sums vector
  double *left, *right, *total, *mrow;
  double wl, wr, nl, nr;  // weights and counts of the two sides
  double mw, mn;          // the missing row's weight and count (ordered input)
  int32_t missing;        // the missing atom kept apart, or -1
  double shift;           // interval target: the sums are taken around this value
  double best;            // best worth so far
  int32_t best_side;
};

// Adds (sign 1) or removes (-1) atom i's sums to a side vector; an interval target's around the shift.
void add_atom(const Binary &z, double *to, int32_t i, double sign) {
  const double *r = z.s->atomTable + static_cast<int64_t>(i) * z.s->rowWidth;
  if (z.s->classCount > 0) {
    for (int32_t k = 0; k < z.s->classCount; ++k) to[k] += sign * r[2 * k + 1];
    return;
  }
  double sum = 0, squares = 0;
  kel_dxs_centred(r[1], r[2], r[3], z.shift, &sum, &squares);
  to[0] += sign * sum;
  to[1] += sign * squares;
}

// The shift of an interval target's sums: the mean of the first atom with weight.
double first_mean(const KelMergeSearch *s) {
  if (s->classCount > 0) return 0;
  for (int32_t i = 0; i < s->atomCount; ++i) {
    const double *r = s->atomTable + static_cast<int64_t>(i) * s->rowWidth;
    if (r[1] > 0) return r[2] / r[1];
  }
  return 0;
}

// Worth of the current two sides.  The weight-of-evidence criterion is scored by its own work
// block on the two-row table; every other criterion by the two-branch formulas.
int score(Binary &z, const uint8_t *allowed, bool with_missing, int32_t *side, double *worth) {
  KelMergeSearch *s = z.s;
  const double *m = with_missing ? z.mrow : nullptr;
  if (s->criterion != KEL_CRIT_WOE)
    return kel_hier_worth_simple(s->classCount, 2, z.left, z.wl, z.wr, m, with_missing ? z.mw : 0, s->criterion,
                                 allowed, side, worth);
  if (s->classCount != 2 || s->workBlock == nullptr) return DSUP_RAISE(387);
  double rows[8];
  *side = m != nullptr ? 0 : INT32_MIN;
  *worth = 0;
  double best = -DBL_MAX;
  for (int32_t b = (m != nullptr ? 0 : -1); b < (m != nullptr ? 2 : 0); ++b) {
    if (b >= 0 && allowed != nullptr && !allowed[b]) continue;
    for (int32_t k = 0; k < 2; ++k) {
      rows[2 * k] = rows[2 * k + 1] = z.left[k] + (b == 0 ? m[k] : 0);
      rows[4 + 2 * k] = rows[4 + 2 * k + 1] = z.right[k] + (b == 1 ? m[k] : 0);
    }
    double v = 0;
    int rc = kel294(s->workBlock, 2, rows, &v);
    if (rc != 0) return DSUP_TRACE(rc);
    if (v > best) {
      best = v;
      *worth = v;
      if (b >= 0) *side = b;
    }
  }
  return 0;
}

void start_sides(Binary &z) {
  for (int32_t k = 0; k < z.V; ++k) {
    z.left[k] = 0;
    z.right[k] = z.total[k];
  }
  z.wl = z.nl = 0;
  z.wr = z.s->totalWeight - z.mw;
  z.nr = 0;
  for (int32_t i = 0; i < z.s->atomCount; ++i)
    if (i != z.missing) z.nr += kel_hier_row_count(z.s, z.s->atomTable + static_cast<int64_t>(i) * z.s->rowWidth);
}

void move_atom(Binary &z, int32_t i, int32_t to_left) {
  const double *r = z.s->atomTable + static_cast<int64_t>(i) * z.s->rowWidth;
  const double w = kel_hier_row_weight(z.s, r), n = kel_hier_row_count(z.s, r);
  const double sign = to_left ? 1.0 : -1.0;
  add_atom(z, z.left, i, sign);
  add_atom(z, z.right, i, -sign);
  z.wl += sign * w;
  z.wr -= sign * w;
  z.nl += sign * n;
  z.nr -= sign * n;
}

// Scan of the cuts of one order; a strictly better cut writes its assignment.
int scan(Binary &z, const int32_t *order, int32_t m, int32_t *best_position) {
  KelMergeSearch *s = z.s;
  const double mn = s->minBranchSize;
  double top = -DBL_MAX;
  *best_position = -1;
  start_sides(z);
  for (int32_t p = 0; p < m; ++p) {
    move_atom(z, order[p], 1);
    uint8_t allowed[2] = {1, 1};
    if (z.missing < 0) {
      if (z.nl < mn) continue;
      if (z.nr < mn) break;
    } else {
      if (z.nl + z.mn < mn) continue;
      if (z.nl >= mn) {
        if (z.nr + z.mn < mn) break;
        if (z.nr < mn) allowed[0] = 0;
      } else {
        if (z.nr < mn) continue;
        allowed[1] = 0;
      }
    }
    int32_t side = INT32_MIN;
    double worth = 0;
    int rc = score(z, allowed, z.missing >= 0, &side, &worth);
    if (rc != 0) return DSUP_TRACE(rc);
    if (worth > top) {
      top = worth;
      *best_position = p;
    }
    if (worth > z.best) {
      z.best = worth;
      z.best_side = side;
      for (int32_t q = 0; q < m; ++q) s->assignment[order[q]] = q <= p ? 0 : 1;
      if (z.missing >= 0) s->assignment[z.missing] = side;
    }
  }
  return 0;
}

// Single switches of atoms between the sides from a cut of the order (nominal input, class target).
int switch_each_one(Binary &z, const int32_t *order, int32_t position, uint8_t *sides) {
  KelMergeSearch *s = z.s;
  const int32_t n = s->atomCount;
  start_sides(z);
  for (int32_t i = 0; i < n; ++i) sides[i] = 1;
  for (int32_t q = 0; q <= position; ++q) {
    sides[order[q]] = 0;
    move_atom(z, order[q], 1);
  }
  int32_t side = 0;
  double current = 0;
  int rc = score(z, nullptr, false, &side, &current);
  if (rc != 0) return DSUP_TRACE(rc);
  for (;;) {
    double best = current;
    int32_t pick = -1;
    for (int32_t i = 0; i < n; ++i) {
      const double c = kel_hier_row_count(s, s->atomTable + static_cast<int64_t>(i) * s->rowWidth);
      const double nl = sides[i] == 0 ? z.nl - c : z.nl + c, nr = sides[i] == 0 ? z.nr + c : z.nr - c;
      if (nl < s->minBranchSize || nr < s->minBranchSize) continue;
      move_atom(z, i, sides[i] == 1);
      double v = 0;
      rc = score(z, nullptr, false, &side, &v);
      move_atom(z, i, sides[i] == 0);
      if (rc != 0) return DSUP_TRACE(rc);
      if (v > best) {
        best = v;
        pick = i;
      }
    }
    if (pick < 0) break;
    move_atom(z, pick, sides[pick] == 1);
    sides[pick] = static_cast<uint8_t>(1 - sides[pick]);
    current = best;
  }
  if (current > z.best) {
    z.best = current;
    for (int32_t i = 0; i < n; ++i) s->assignment[i] = sides[i];
  }
  return 0;
}

}  // namespace

int kel_hier_binary(KelMergeSearch *s) {
  const bool nominal = s->categoryCount > 0;
  const bool switching = nominal && s->classCount > 0;
  const int32_t n = s->atomCount;
  if (switching && n < 1) return DSUP_RAISE(388);
  Binary z{};
  z.s = s;
  z.V = s->classCount > 2 ? s->classCount : 2;
  z.missing = !nominal && s->missingAtom >= 0 ? s->missingAtom : -1;
  z.shift = first_mean(s);
  VekPool *pool = dsup_pool();
  const int64_t side_bytes = switching ? static_cast<int64_t>(kel731(static_cast<uint64_t>(n))) : 0;
  const int64_t sum_bytes = 8 * static_cast<int64_t>(z.V) * (z.missing >= 0 ? 4 : 3);
  uint8_t *sides = nullptr;
  if (switching) {
    sides = static_cast<uint8_t *>(vmalcp_handler(pool, side_bytes, 8192));
    if (sides == nullptr) return DSUP_NOMEM(side_bytes);
  }
  auto *sums = static_cast<double *>(vmalcp_handler(pool, sum_bytes, 8192));
  if (sums == nullptr) {
    if (sides != nullptr) vmfree_handler(pool, sides, side_bytes, 0);
    return DSUP_NOMEM(sum_bytes);
  }
  std::memset(sums, 0, static_cast<size_t>(sum_bytes));
  z.left = sums;
  z.right = sums + z.V;
  z.total = sums + 2 * z.V;
  z.mrow = z.missing >= 0 ? sums + 3 * z.V : nullptr;
  for (int32_t i = 0; i < n; ++i) {
    if (i == z.missing) {
      const double *r = s->atomTable + static_cast<int64_t>(i) * s->rowWidth;
      add_atom(z, z.mrow, i, 1.0);
      z.mw = kel_hier_row_weight(s, r);
      z.mn = kel_hier_row_count(s, r);
    } else {
      add_atom(z, z.total, i, 1.0);
    }
  }
  z.best = -DBL_MAX;
  z.best_side = INT32_MIN;
  // The order of the atoms: the caller's small flags as indexes, its branch table as sort keys.
  int32_t *order = s->smallFlags;
  double *keys = s->branchTable;
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i)
    if (i != z.missing) order[m++] = i;
  int rc = 0;
  const int32_t key_classes = nominal && s->classCount > 2 ? s->classCount : 1;
  for (int32_t key = 0; key < key_classes; ++key) {
    if (nominal) {
      for (int32_t i = 0; i < n; ++i) {
        const double *r = s->atomTable + static_cast<int64_t>(i) * s->rowWidth;
        const double w = kel_hier_row_weight(s, r);
        order[i] = i;
        if (s->classCount == 0) keys[i] = r[1] >= TINY ? r[2] / r[1] : DBL_MAX;
        else keys[i] = w < TINY ? DBL_MAX : r[2 * key + 1] / w;
      }
      kel802(m, keys, nullptr, order, nullptr, nullptr, nullptr);
    }
    int32_t position = -1;
    rc = scan(z, order, m, &position);
    if (rc != 0) break;
    if (switching && position >= 0 && (rc = switch_each_one(z, order, position, sides)) != 0) break;
  }
  if (sides != nullptr) vmfree_handler(pool, sides, side_bytes, 0);
  vmfree_handler(pool, sums, sum_bytes, 0);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!(z.best > 0)) return 0;
  s->branchCount = 2;
  s->missingBranch = -1;
  kel_hier_rebuild_branches(s, s->atomTable, s->branchTable, 2);
  // The worth of the two branches found is the merge search's worth of the same partition: the
  // two-branch formulas above only rank the cuts, so that a rule reads the same worth however
  // the node's data were counted.
  double best = z.best;
  rc = kel_hier_worth_of(s, 2, &best);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!(best > 0)) return 0;
  double logworth = 0, rank = 0;
  rc = kel_hier_rank_value(s, 2, best, &logworth, &rank);
  if (rc != 0) return DSUP_TRACE(rc);
  if (rank > s->bestByBranches[0]) s->bestByBranches[0] = rank;
  rc = kel_hier_worth_save(s, best, logworth, rank);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}
