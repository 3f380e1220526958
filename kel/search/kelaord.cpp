// Atoms of an ordinal or interval input: at most a cut limit of cut positions in the input's
// sorted values.  In: the cross table's raw rows (input, target, count and weight columns), the
// node scratch.  Out: the ascending cut positions (each the index of the last row left of the cut
// in the sorted valid rows) in the atom map and their number; the rows stay sorted, valid rows
// first and rows with a missing input last, so that the table can be regrouped by the cuts.
//
// Every boundary between two values gets a cut worth (the scratch holds one per row position);
// the split-precision grid and the leaf size rule some boundaries out.  The best worths become the
// cuts, after the candidates are thinned to local maxima, or the monotone cut tree picks them.
#define DSUP_MODULE "kelatom"
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "dsup/dsup.h"
#include "kel/data/kelcpu.h"
#include "kel/data/keldxs.h"
#include "kel/data/kelsort.h"
#include "kel/search/kelawin.h"
#include "kel/search/kelsearch.h"

namespace {

constexpr double BEST_FACTOR = 1.000000000001819;   // 1 + 2^-39: a new best must beat the old by this
constexpr double WHOLE = 4503599627370496.0;        // 2^52: quotients this large are whole already

// The split-precision grid: cells of width 10^-precision.
struct Grid {
  bool on = false;
  double g = 1.0;
  explicit Grid(int32_t precision) {
    on = precision > 0;
    for (int32_t i = 0; i < precision; ++i) g *= 0.1;
  }
  double cell(double x) const {
    const double q = x / g;
    return std::fabs(q) >= WHOLE ? q : std::floor(q);
  }
};

// Walks the boundaries between runs of equal values that the grid allows.
struct GridWalk {
  Grid grid;
  double last;
  GridWalk(int32_t precision, double first) : grid(precision), last(grid.on ? grid.cell(first) : 0) {}
  // Whether a cut may stand between the value before and x'.
  bool allows(double before, double next) {
    if (!grid.on) return true;
    if (before < 0 && next >= 0) {
      last = 0;
      return true;
    }
    const double c = grid.cell(next);
    if (c > last) {
      last = c;
      return true;
    }
    return false;
  }
};

int64_t run_end(int64_t n, const double *x, int64_t i) {
  while (i + 1 < n && x[i + 1] == x[i]) ++i;
  return i;
}

// Groups of the ordered scan: runs of equal values; a class target sums the factored weight of
// each class (K arrays per side), an interval target the weight, the sum of w (y - shift) and of
// w (y - shift)^2.
struct RunGroups {
  int64_t n;
  const double *x, *y, *count, *factors;
  int32_t K;
  double *cls[2];    // class target: class weights per side
  double shift;
  double W[2] = {0, 0}, S[2] = {0, 0}, Q[2] = {0, 0};
  int64_t end() const { return n; }
  double row_weight(int64_t i) const {
    return K > 0 && factors != nullptr ? count[i] * factors[static_cast<int32_t>(y[i])] : count[i];
  }
  int64_t span(int64_t g, double *w) const {
    const int64_t e = run_end(n, x, g);
    double s = 0;
    for (int64_t i = g; i <= e; ++i) s += row_weight(i);
    *w = s;
    return e + 1;
  }
  void add(int64_t g, int side, double sign) {
    const int64_t e = run_end(n, x, g);
    for (int64_t i = g; i <= e; ++i) {
      const double w = sign * row_weight(i);
      W[side] += w;
      if (K > 0) {
        cls[side][static_cast<int32_t>(y[i])] += w;
      } else {
        const double d = y[i] - shift;
        S[side] += w * d;
        Q[side] += w * d * d;
      }
    }
  }
};

// The class weights of the run starting at g into out; its total weight.
double run_classes(const RunGroups &g, int64_t first, int64_t last, double *out) {
  std::memset(out, 0, sizeof(double) * g.K);
  double total = 0;
  for (int64_t i = first; i <= last; ++i) {
    const double w = g.row_weight(i);
    out[static_cast<int32_t>(g.y[i])] += w;
    total += w;
  }
  return total;
}

bool window_mode(double fraction, int32_t flags) { return fraction > 0 && (flags & KEL_ATOM_WINDOWS); }

// The scan shared by both targets: for every boundary between runs that the grid and the leaf size
// allow, value(run start, e, next run start) gives the worth of the cut after row e.  The class target ends
// the scan when the right side holds fewer than LEAFSIZE rows; the interval target when n - e is
// below LEAFSIZE (so its right side may hold LEAFSIZE - 1 rows).
template <class Value>
void scan_runs(RunGroups &g, int32_t leaf, int32_t precision, double half, bool interval_rule, double *worth,
               Value value) {
  const int64_t n = g.n;
  KelWindowWalk<RunGroups> walk(g, half);
  walk.start(0);
  GridWalk grid(precision, g.x[0]);
  for (int64_t s = 0; s < n;) {
    const int64_t e = run_end(n, g.x, s), next = e + 1;
    const int64_t start = s;
    walk.pass(s, next);
    s = next;
    if (next == n) break;
    if (!grid.allows(g.x[e], g.x[next])) continue;
    const int64_t left_rows = e + 1, right_rows = n - e - 1;
    if (interval_rule ? n - e < leaf : right_rows < leaf) break;
    if (left_rows < leaf) continue;
    worth[e] = value(start, e, next);
  }
}

// Impurity criteria offer 1 / I to the monotone cut tree (the stored value is I + 1).
bool offered_value(int32_t criterion, double worth, double *offer) {
  if (!(worth > 0)) return false;
  if (!kel_cut_is_impurity(criterion)) {
    *offer = worth;
    return true;
  }
  const double I = worth - 1.0;
  if (!(I > 0)) return false;
  *offer = 1.0 / I;
  return true;
}

// Two doubles worked as one, lane by lane: each lane rounds as the scalar operation does.
typedef double Pair __attribute__((vector_size(16)));
typedef int64_t PairMask __attribute__((vector_size(16)));

// v where keep is set, +0 elsewhere.
Pair masked(Pair v, PairMask keep) {
  PairMask bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits &= keep;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// kel_cut_worth_class for the Gini criteria without a decision matrix, both sides at once (lane 0
// the left side, lane 1 the right): the same operations in the same order, so the same worth to the
// bit.  A class weight not above KEL_SMALL adds +0 where the scalar form adds nothing; a side's sum
// starts at +0 and its terms s (1 - s) are never -0, so it is never -0 and adding +0 leaves it.
double gini_worth(int32_t K, const double *WL, double W0, const double *WR, double W1) {
  const double W = W0 + W1;
  if (!(W0 > 0) || !(W1 > 0)) return 0;
  const Pair total = {W0, W1}, one = {1.0, 1.0}, small = {KEL_SMALL, KEL_SMALL};
  Pair I = {0.0, 0.0};
  for (int32_t k = 0; k < K; ++k) {
    const Pair w = {WL[k], WR[k]};
    const Pair s = w / total;
    I += masked(s * (one - s), w > small);
  }
  const Pair q = I * total / Pair{W, W};
  return q[0] + q[1] + 1.0;
}

// The Gini criteria without a decision matrix, whose worth gini_worth gives.
bool plain_gini(int32_t criterion, const double *matrix) {
  return matrix == nullptr && (criterion == KEL_CRIT_GINI || criterion == KEL_CRIT_GRATIO);
}

// Whether the runs at a boundary differ: the share of some class in the left run (class weights
// RL) and in the right run (RR) differ by more than KEL_SMALL, each share 0 on a side that weighs
// nothing.
bool runs_differ(int32_t K, double W0, double W1, const double *RL, const double *RR) {
  const Pair total{W0, W1};
  const PairMask weighs = total > Pair{0.0, 0.0};
  for (int32_t k = 0; k < K; ++k) {
    const Pair share = masked(Pair{RL[k], RR[k]} / total, weighs);
    if (std::fabs(share[0] - share[1]) > KEL_SMALL) return true;
  }
  return false;
}

// The class weights of the two sides of the whole-sides scan, kept in the scratch arrays (any
// class count) or, for two classes, in registers and stored where they are read: a weight added to
// one class adds +0 to the other.  A sum that starts at +0 is never -0 (x + y is -0 only for two
// -0), and x + +0 is x for every other double, so the sums are the same.  run() sums the class
// weights of a run as run_classes does.
struct SidesInMemory {
  double *WL, *WR;
  void left(int32_t k, double w) { WL[k] += w; }
  void right(int32_t k, double w) { WR[k] += w; }
  void store() {}
  static void run(const RunGroups &g, int64_t first, int64_t last, double *out) { run_classes(g, first, last, out); }
};

struct SidesOfTwo {
  double *WL, *WR;
  Pair L = {0.0, 0.0}, R = {0.0, 0.0};  // lane k: class k; the arrays start at 0
  // w in lane k, +0 in the other, without a branch on the class (k is 0 or 1).
  static Pair in_lane(int32_t k, double w) {
    static constexpr PairMask lane[2] = {{-1, 0}, {0, -1}};
    PairMask bits;
    const Pair v = {w, w};
    std::memcpy(&bits, &v, sizeof bits);
    bits &= lane[k];
    Pair out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
  }
  void left(int32_t k, double w) { L += in_lane(k, w); }
  void right(int32_t k, double w) { R += in_lane(k, w); }
  // From +0 in both classes each row's weight added to its class in row order, as run_classes adds it.
  static void run(const RunGroups &g, int64_t first, int64_t last, double *out) {
    Pair sum = {0.0, 0.0};
    for (int64_t i = first; i <= last; ++i) sum += in_lane(static_cast<int32_t>(g.y[i]), g.row_weight(i));
    out[0] = sum[0];
    out[1] = sum[1];
  }
  void store() {
    WL[0] = L[0];
    WL[1] = L[1];
    WR[0] = R[0];
    WR[1] = R[1];
  }
};

// The boundary value of kel_atom_int_cat at each cut of the whole-sides scan, taken as the scan
// reaches it: the test whether the runs at the boundary differ, then the worth.  single() has two
// runs of a row each (classes kl and kr, weights wl and wr), runs() the class weights of the two
// runs as run_classes sums them.
template <class Sides>
struct CutsInTurn {
  int32_t K, criterion;
  const double *matrix;
  double woe;
  double *worth;
  void single(int64_t e, Sides &sides, double W0, double W1, int32_t kl, double wl, int32_t kr, double wr) {
    // Each run's class weights are its row's weight in its own class and 0 in the others (where
    // both shares are 0), as run_classes sums them.
    const Pair share = masked(Pair{wl, wr} / Pair{W0, W1}, Pair{W0, W1} > Pair{0.0, 0.0});
    const double l = share[0], r = share[1];
    value(e, sides, W0, W1,
          kl == kr ? std::fabs(l - r) > KEL_SMALL : std::fabs(l) > KEL_SMALL || std::fabs(r) > KEL_SMALL);
  }
  void runs(int64_t e, Sides &sides, double W0, double W1, const double *RL, const double *RR) {
    value(e, sides, W0, W1, runs_differ(K, W0, W1, RL, RR));
  }
  void value(int64_t e, Sides &sides, double W0, double W1, bool differ) {
    if (differ) sides.store();
    double *WL = sides.WL, *WR = sides.WR;
    worth[e] = !differ ? 0.0
               : plain_gini(criterion, matrix) ? gini_worth(K, WL, W0, WR, W1)
                                               : kel_cut_worth_class(criterion, K, KelCutSide{WL, W0}, KelCutSide{WR, W1}, matrix, woe);
  }
  void finish() {}
};

// The cut kel_atom_pick (one cut) takes among the Gini worths (I + 1, or 0 for none) once
// kel_cut_worth_invert has turned them (top - v for v above 0, top the largest worth above 0 plus
// 1, and 0 where that is below KEL_EPS) and the cuts of too small a side are cleared (the scans
// value none of those), without the array of worths: put_all() takes the positions' worths in
// ascending order (positions not given are worth 0 or not below the least so far, see
// not_below).  When every worth above 0 lies in [1, 2), top lies in [2, 3) (a multiple of 2^-51)
// and top - v (a multiple of 2^-52 in (0.5, 2)) is exact: the turned worths fall strictly as v
// rises, none is below KEL_EPS, the largest (at least 0.5, above the pick's floor) is that of the
// least worth above 0, and the pick its first position.  NaN worths are never picked nor turned
// and count for nothing.  A worth above 0 outside [1, 2) (the rounding of a side's class weights
// can make a share exceed 1) leaves the pick to the caller.
struct GiniBestCut {
  double least = HUGE_VAL;  // the least worth above 0 so far, first at position at
  int64_t at = -1;
  bool within = true;       // every worth above 0 so far in [1, 2)
  void put_all(int count, const int64_t *e, const double *w) {
    double low = least;
    bool in = within;
    for (int j = 0; j < count; ++j) {
      const double v = w[j];
      if (v > 0) {
        in &= v >= 1 && v < 2;
        if (v < low) {
          low = v;
          at = e[j];
        }
      }
    }
    least = low;
    within = in;
  }
  // Whether the worth of a cut (side totals W0, W1; class weights L0, L1 and R0, R1) is certainly
  // not below least (so neither the least nor a first position of it) and in [1, 2), told by
  // products without dividing.  With every class weight above KEL_SMALL (none is left out of its
  // side's impurity) and at most its side's total, the shares p lie in (0, 1], and the scan's
  // worth computes 1 + I* within 20 2^-53 of it, where I* = sum over the sides of p (1 - p) W_s / W
  // = N / (W0 W1 W) exactly, N = W1 sum L (W0 - L) + W0 sum R (W1 - R), W the rounded W0 + W1
  // (each share within 2^-53 relative, p (1 - p) then within 1.6 2^-53 absolute, a side's sum
  // within 4, its weighting within 9, both within 20); and I* is at most 1/2.  N's terms are not
  // negative, so its computed value lies within 5 2^-53 relative of N, and D = (least - 1 + 2^-45)
  // W0 W1 W within 3 2^-53 of its own (least - 1 is exact for least in [1, 2)); totals within
  // [2^-200, 2^200] keep every product clear of overflow and underflow.  N >= D (1 + 2^-40)
  // computed then gives I* >= least - 1 + 2^-45, and the worth at least 1 + I* - 20 2^-53 > least.
  // (D: least - 1 + 2^-45 rounded, times W0 W1, times W, times 1 + 2^-40, each rounded.)
  // factor: least - 1 + 2^-45 rounded, or +inf (then D is +inf) while there is no least below 2
  // or a worth lies outside [1, 2).
  static bool not_below(double factor, double W0, double W1, const Pair &L, const Pair &R) {
    const Pair Wp = {W0, W1}, small = {KEL_SMALL, KEL_SMALL};
    const Pair c0 = {L[0], R[0]}, c1 = {L[1], R[1]};  // class 0 of both sides, class 1
    const PairMask ok = (c0 > small) & (c1 > small) & (c0 <= Wp) & (c1 <= Wp) & (Wp >= Pair{0x1p-200, 0x1p-200}) &
                        (Wp <= Pair{0x1p200, 0x1p200});
    const Pair S = c0 * (Wp - c0) + c1 * (Wp - c1);  // sum L (W0 - L), sum R (W1 - R)
    const Pair P = S * Pair{W1, W0};
    const double N = P[0] + P[1];
    const double D = factor * (W0 * W1) * (W0 + W1) * (1 + 0x1p-40);
    return (ok[0] & ok[1]) != 0 && N >= D;
  }
  double factor() const { return within && least < 2 ? (least - 1) + 0x1p-45 : HUGE_VAL; }
  // 0 with the cut in *cut, 1 when no worth is above 0, 2 when the caller must take every worth.
  int pick(int64_t *cut) const {
    if (!within) return 2;
    if (at < 0) return 1;
    *cut = at;
    return 0;
  }
};

// Four doubles worked as one, lane by lane, as Pair.
typedef double Quad __attribute__((vector_size(32)));
typedef int64_t QuadMask __attribute__((vector_size(32)));

// The helpers below work on Pair or on Quad (V, with the mask type M), take and give their vectors
// by reference (four doubles do not fit a register of the base instruction set) and are inlined.
#define KEL_LANES_INLINE inline __attribute__((always_inline))

// v where keep is set, +0 elsewhere.
template <class V, class M>
KEL_LANES_INLINE void mask_lanes(V &v, const M &keep) {
  M bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits &= keep;
  std::memcpy(&v, &bits, sizeof v);
}

template <class V, class M>
KEL_LANES_INLINE void abs_lanes(const V &v, V &out) {
  M bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits &= M{} + INT64_MAX;
  std::memcpy(&out, &bits, sizeof out);
}

// Whether the two runs at a boundary differ in class k, |a / W0 - b / W1| > KEL_SMALL (each share
// masked to 0 on a side weighing nothing), where the products tell it for certain: known is clear
// where they do not and the quotients must decide, yes set where they differ.  With every magnitude
// of W0, W1, a and b in [2^-300, 2^300] (a and b may be 0) no operation below underflows or
// overflows, so each rounds within a relative 2^-53: the computed |a/W0 - b/W1| lies within
// 3 2^-53 (|a/W0| + |b/W1|) of the exact difference, and |a W1 - b W0| computed within
// 3 2^-53 (|a W1| + |b W0|) of the exact one.  A difference clear of KEL_SMALL W0 W1 by 2^-40 of
// |a W1| + |b W0| + KEL_SMALL W0 W1 is then on the same side of the threshold, exactly and as the
// quotients give it.
template <class V, class M>
KEL_LANES_INLINE void differ_by_products(const V &W0, const V &W1, const V &a, const V &b, M &known, M &yes) {
  const V lo = V{} + 0x1p-300, hi = V{} + 0x1p300, zero = V{};
  V aa, ab;
  abs_lanes<V, M>(a, aa);
  abs_lanes<V, M>(b, ab);
  const M fits = (W0 >= lo) & (W0 <= hi) & (W1 >= lo) & (W1 <= hi) & (((aa >= lo) & (aa <= hi)) | (a == zero)) &
                 (((ab >= lo) & (ab <= hi)) | (b == zero));
  const V p = a * W1, q = b * W0, t = (W0 * W1) * KEL_SMALL;
  V num, ap, aq;
  abs_lanes<V, M>(p - q, num);
  abs_lanes<V, M>(p, ap);
  abs_lanes<V, M>(q, aq);
  const V margin = (ap + aq + t) * 0x1p-40;
  const M above = num > t + margin, below = num + margin < t;
  known = fits & (above | below);
  yes = fits & above;
}

// The boundary values of CutsInTurn for two classes and the Gini criteria without a decision
// matrix, taken four cuts at a time so that the divisions of one cut do not wait on another's: each
// lane takes the operations of gini_worth and of the differ test in their order, so the same worth
// to the bit.  The differ test is decided by differ_by_products, and by the quotients of
// CutsInTurn::runs (as single() gives them for runs of a row) where that cannot tell.
struct GiniCutsOfTwo {
  // Cuts held before they are valued: the four of a group are read as one vector long after they
  // were stored one by one (a load of a store just made would wait on it).
  static constexpr int HOLD = 32;
  double *worth;
  GiniBestCut *best = nullptr;  // given: the worths go to it in order, not to worth
  double skip_factor = HUGE_VAL;  // best's factor() as of the last flush
  int held = 0;
  int64_t at[HOLD] = {};
  // Per held cut: the sides' totals, their class weights, the class weights of the runs at the
  // boundary (left run a, right run b); then the worth and whether the products decided the test.
  double w0[HOLD] = {}, w1[HOLD] = {}, l0[HOLD] = {}, l1[HOLD] = {}, r0[HOLD] = {}, r1[HOLD] = {}, a0[HOLD] = {},
         a1[HOLD] = {}, b0[HOLD] = {}, b1[HOLD] = {}, value[HOLD] = {};
  int64_t known[HOLD] = {}, yes[HOLD] = {};
  void single(int64_t e, SidesOfTwo &sides, double W0, double W1, int32_t kl, double wl, int32_t kr, double wr) {
    // The run arrays run_classes would fill.
    const Pair a = SidesOfTwo::in_lane(kl, wl), b = SidesOfTwo::in_lane(kr, wr);
    put(e, sides, W0, W1, a[0], a[1], b[0], b[1]);
  }
  void runs(int64_t e, SidesOfTwo &sides, double W0, double W1, const double *RL, const double *RR) {
    put(e, sides, W0, W1, RL[0], RL[1], RR[0], RR[1]);
  }
  void put(int64_t e, const SidesOfTwo &sides, double W0, double W1, double la, double lb, double ra, double rb) {
    const Pair L = sides.L, R = sides.R;
    if (best != nullptr && GiniBestCut::not_below(skip_factor, W0, W1, L, R)) return;
    const int j = held;
    at[j] = e;
    w0[j] = W0;
    w1[j] = W1;
    l0[j] = L[0];
    l1[j] = L[1];
    r0[j] = R[0];
    r1[j] = R[1];
    a0[j] = la;
    a1[j] = lb;
    b0[j] = ra;
    b1[j] = rb;
    if (++held == HOLD) flush();
  }
  // The worths and tests of lanes j .. j + lanes - 1 into value, known and yes.
  template <class V, class M>
  KEL_LANES_INLINE void lanes(int j) {
    auto load = [&](const double *v, V &q) { std::memcpy(&q, v + j, sizeof q); };
    V W0, W1, L0, L1, R0, R1, A0, A1, B0, B1;
    load(w0, W0);
    load(w1, W1);
    load(l0, L0);
    load(l1, L1);
    load(r0, R0);
    load(r1, R1);
    load(a0, A0);
    load(a1, A1);
    load(b0, B0);
    load(b1, B1);
    const V one = V{} + 1.0, small = V{} + KEL_SMALL, zero = V{};
    const V sL0 = L0 / W0, sL1 = L1 / W0, sR0 = R0 / W1, sR1 = R1 / W1;
    V tL0 = sL0 * (one - sL0), tL1 = sL1 * (one - sL1), tR0 = sR0 * (one - sR0), tR1 = sR1 * (one - sR1);
    mask_lanes(tL0, L0 > small);
    mask_lanes(tL1, L1 > small);
    mask_lanes(tR0, R0 > small);
    mask_lanes(tR1, R1 > small);
    const V IL = zero + tL0 + tL1, IR = zero + tR0 + tR1;
    const V W = W0 + W1;
    const V qL = IL * W0 / W, qR = IR * W1 / W;
    V v = qL + qR + 1.0;
    mask_lanes(v, (W0 > zero) & (W1 > zero));
    M k0, y0, k1, y1;
    differ_by_products(W0, W1, A0, B0, k0, y0);
    differ_by_products(W0, W1, A1, B1, k1, y1);
    // Known to differ in a class, or known alike in both.
    const M y = y0 | y1, k = y | (k0 & k1);
    std::memcpy(value + j, &v, sizeof v);
    std::memcpy(known + j, &k, sizeof k);
    std::memcpy(yes + j, &y, sizeof y);
  }
  void flush();
#if defined(__x86_64__)
  __attribute__((target("avx2"), noinline)) void lanes_avx2(int groups) {
    for (int j = 0; j < 4 * groups; j += 4) lanes<Quad, QuadMask>(j);
  }
#endif
  void finish() {
    if (held > 0) flush();
  }
};

std::atomic<int32_t> base_lanes{0};
std::atomic<int32_t> single_cut_scan{0};

__attribute__((noinline)) void GiniCutsOfTwo::flush() {
  const int groups = (held + 3) / 4;
  for (int j = held; j < 4 * groups; ++j) {  // lanes of no cut: any finite values
    w0[j] = w1[j] = 1;
    l0[j] = l1[j] = r0[j] = r1[j] = a0[j] = a1[j] = b0[j] = b1[j] = 0;
  }
#if defined(__x86_64__)
  if (kel_cpu_avx2() && base_lanes.load(std::memory_order_relaxed) == 0) {
    lanes_avx2(groups);
  } else
#endif
  {
    for (int j = 0; j < 4 * groups; j += 2) lanes<Pair, PairMask>(j);
  }
  for (int j = 0; j < held; ++j) {
    bool differ = yes[j] != 0;
    if (known[j] == 0) {
      const double a[2] = {a0[j], a1[j]}, b[2] = {b0[j], b1[j]};
      differ = runs_differ(2, w0[j], w1[j], a, b);
    }
    const double v = differ ? value[j] : 0.0;
    if (best != nullptr) value[j] = v;
    else worth[at[j]] = v;
  }
  if (best != nullptr) {
    best->put_all(held, at, value);
    skip_factor = best->factor();
  }
  held = 0;
}

// The class-target scan when the two sides are the whole left and right parts (no windows, no
// monotone cut tree) and the first run weighs more than 0, so that no run ever leaves the left side:
// scan_runs with its window walk in one sweep, each boundary it values handed to cuts (CutsInTurn
// values it as kel_atom_int_cat does).  Each side's total and class weights take the same additions
// in the same order as there, row by row (the right side first every row, then each run's rows off
// it as the run passes to the left), and the class weights of the runs at a boundary are summed as
// run_classes sums them, so every worth is the same to the bit.  RL and RR are the two run arrays
// of the scratch; they swap roles as the scan moves on.
template <class Sides, class Cuts>
void scan_whole_sides(RunGroups &g, int32_t leaf, int32_t precision, Cuts &cuts, double *RL, double *RR) {
  // The rows' arrays held apart from g, whose sums the cuts' stores could reach.
  const RunGroups rows = g;
  const int64_t n = rows.n;
  const double *x = rows.x, *y = rows.y;
  Sides sides{rows.cls[0], rows.cls[1]};
  double W0 = 0, W1 = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double w = rows.row_weight(i);
    W1 += w;
    sides.right(static_cast<int32_t>(y[i]), w);
  }
  GridWalk grid(precision, x[0]);
  int64_t s = 0, e = run_end(n, x, 0);
  bool left_run_ready = false;  // RL holds the class weights of the run s .. e
  double ws = rows.row_weight(0);  // the weight and class of row s, taken once
  int32_t ks = static_cast<int32_t>(y[0]);
  for (;;) {
    W1 += -ws;
    sides.right(ks, -ws);
    W0 += ws;
    sides.left(ks, ws);
    for (int64_t i = s + 1; i <= e; ++i) {
      const double w = rows.row_weight(i);
      const int32_t k = static_cast<int32_t>(y[i]);
      W1 += -w;
      sides.right(k, -w);
      W0 += w;
      sides.left(k, w);
    }
    const int64_t next = e + 1;
    if (next == n) break;
    const int64_t next_end = run_end(n, x, next);
    const double wn = rows.row_weight(next);
    const int32_t kn = static_cast<int32_t>(y[next]);
    bool filled = false;  // RR holds the class weights of the run next .. next_end
    if (grid.allows(x[e], x[next])) {
      if (n - e - 1 < leaf) break;
      if (e + 1 >= leaf) {
        if (s == e && next == next_end) {
          cuts.single(e, sides, W0, W1, ks, ws, kn, wn);
        } else {
          if (!left_run_ready) Sides::run(rows, s, e, RL);
          Sides::run(rows, next, next_end, RR);
          filled = true;
          cuts.runs(e, sides, W0, W1, RL, RR);
        }
      }
    }
    if (filled) std::swap(RL, RR);
    left_run_ready = filled;
    s = next;
    e = next_end;
    ws = wn;
    ks = kn;
  }
  cuts.finish();
  sides.store();
  g.W[0] = W0;
  g.W[1] = W1;
}

// The single cut of a two-class target with the Gini criteria without a decision matrix, no
// windows and no monotone cut tree: the cut kel_atom_int_cat's worths, turned round and picked
// (one cut) as kel_atom_oa then takes them, give, from the same whole-sides scan without storing
// the worths (GiniBestCut).  n > 2 sorted rows, coalesced.  0 with the cut in *cut, 1 for none,
// 2 when the caller must take the general path (the first run weighs nothing, or the pick cannot
// tell).  The scratch's class arrays are used as kel_atom_int_cat uses them.
// Kept out of kel_atom_oa, whose interval scan it would crowd.
__attribute__((noinline)) int single_gini_cut(int64_t n, const double *x, const double *y, const double *count,
                                              const double *factors, int32_t leaf, int32_t precision,
                                              double *scratch, int64_t *cut) {
  constexpr int32_t K = 2;
  double *WL = scratch + n, *WR = WL + K, *RL = WR + K, *RR = RL + K;
  std::memset(WL, 0, sizeof(double) * 4 * K);
  RunGroups g{n, x, y, count, factors, K, {WL, WR}, 0.0};
  double first = 0;
  g.span(0, &first);
  if (!(first > 0)) return 2;
  GiniBestCut best;
  GiniCutsOfTwo cuts{scratch};
  cuts.best = &best;
  scan_whole_sides<SidesOfTwo>(g, leaf, precision, cuts, RL, RR);
  return best.pick(cut);
}

// The worths kel_cut_worth_interval gives, their divisions taken two cuts at a time (the scan waits
// on them otherwise): each lane divides as the scalar division does.
struct PairedIntervalWorths {
  double *worth;
  int64_t held = -1;  // a cut whose division waits for the next
  double num = 0, den = 0;
  void put(int64_t e, double wl, double sl, double wr, double sr) {
    if (!(wl > 0) || !(wr > 0)) {
      worth[e] = 0;
      return;
    }
    const double d = wl * sr - wr * sl;
    if (held < 0) {
      held = e;
      num = d * d;
      den = wl * wr;
      return;
    }
    const Pair q = Pair{num, d * d} / Pair{den, wl * wr};
    worth[held] = q[0];
    worth[e] = q[1];
    held = -1;
  }
  void finish() {
    if (held >= 0) worth[held] = num / den;
    held = -1;
  }
};

// The first pass of a cross table's totals over its n raw rows (weights w, targets y) in row order,
// as kel_dxs_put_first_totals takes it: the weight and the sum of w (y - c) around the table's centre.
struct NoFirstTotals {};
struct FirstTotals {
  const double *w, *y;
  double c;
  double weight = 0, centred = 0;
  void add(int64_t i) {
    weight += w[i];
    centred += w[i] * (y[i] - c);
  }
};


// The cut kel_atom_pick (one cut) takes among the worths PairedIntervalWorths would store, once the
// cuts from position last + 1 on are cleared: the first position of the largest worth above the
// pick's floor.  The cuts are held (put() from the scan, or filled in place by a pass that then
// sets held) and their worths divided four (or two) at a time, as the scalar division divides
// them; a cut where a side weighs nothing is worth 0, as there.  Taken in ascending order, the
// worths above the floor and above every one before them end on the first place of the largest.
struct HeldIntervalCuts {
  static constexpr int HOLD = 256;
  int64_t last = 0;
  int64_t best = -1;
  double worth_b = 0;
  int held = 0;
  // Not cleared: a flush reads only the cuts held and the lanes it pads.  Cut j's left side is
  // left[2j] (its weight) and left[2j + 1] (its sum), its right side the same in right: a pass
  // stores each side's two sums as one.
  int64_t at[HOLD];
  alignas(64) double left[2 * HOLD];
  alignas(64) double right[2 * HOLD];
  alignas(64) double value[HOLD];
  // The cuts held are at positions up to last.
  void put(int64_t e, double WL, double SL, double WR, double SR) {
    if (e > last) return;
    const int j = held;
    at[j] = e;
    left[2 * j] = WL;
    left[2 * j + 1] = SL;
    right[2 * j] = WR;
    right[2 * j + 1] = SR;
    if (++held == HOLD) flush();
  }
  // The weights (even) and sums (odd) of lanes j .. j + lanes - 1 of one side's pairs, unpacked
  // within each half of a vector of four: cuts j, j + 2, j + 1, j + 3 in its lanes.
  template <class V, class M>
  static KEL_LANES_INLINE void sides(const double *pairs, int j, V &W, V &S) {
    V a, b;
    std::memcpy(&a, pairs + 2 * j, sizeof a);
    std::memcpy(&b, pairs + 2 * j + sizeof a / sizeof(double), sizeof b);
    if constexpr (sizeof(V) == 16) {
      W = __builtin_shufflevector(a, b, 0, 2);
      S = __builtin_shufflevector(a, b, 1, 3);
    } else {
      W = __builtin_shufflevector(a, b, 0, 4, 2, 6);
      S = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    }
  }
  // The worths of lanes j .. j + lanes - 1 into value (+0 where a side weighs nothing) and their
  // lane-wise largest into top (-inf in lanes of none).
  template <class V, class M>
  KEL_LANES_INLINE void lanes(int j, V &top) {
    V WL, SL, WR, SR;
    sides<V, M>(left, j, WL, SL);
    sides<V, M>(right, j, WR, SR);
    const V zero = V{};
    const V d = WL * SR - WR * SL;
    const V num = d * d, den = WL * WR;
    V v = num / den;
    mask_lanes(v, (WL > zero) & (WR > zero));
    if constexpr (sizeof(V) == 32) v = __builtin_shufflevector(v, v, 0, 2, 1, 3);  // cuts j .. j + 3 in turn
    std::memcpy(value + j, &v, sizeof v);
    // top = v where v > top, lane by lane (a NaN never replaces it).
    const M above = v > top;
    V keep = top;
    mask_lanes(v, above);
    mask_lanes(keep, ~above);
    M a, b;
    std::memcpy(&a, &v, sizeof a);
    std::memcpy(&b, &keep, sizeof b);
    a |= b;
    std::memcpy(&top, &a, sizeof top);
  }
#if defined(__x86_64__)
  __attribute__((target("avx2"), noinline)) double lanes_avx2(int groups) {
    Quad top = Quad{} - HUGE_VAL;
    for (int j = 0; j < 4 * groups; j += 4) lanes<Quad, QuadMask>(j, top);
    return largest(largest(top[0], top[1]), largest(top[2], top[3]));
  }
#endif
  static double largest(double a, double b) { return b > a ? b : a; }
  __attribute__((noinline)) void flush();
  void finish() {
    if (held > 0) flush();
  }
};

void HeldIntervalCuts::flush() {
  const int groups = (held + 3) / 4;
  for (int j = 2 * held; j < 8 * groups; ++j) left[j] = right[j] = 0;  // lanes of no cut
#if defined(__x86_64__)
  double top;
  if (kel_cpu_avx2() && base_lanes.load(std::memory_order_relaxed) == 0) {
    top = lanes_avx2(groups);
  } else
#endif
  {
    Pair two = Pair{} - HUGE_VAL;
    for (int j = 0; j < 4 * groups; j += 2) lanes<Pair, PairMask>(j, two);
    top = largest(two[0], two[1]);
  }
  // Taken in ascending order, the worths above the floor and above every one before them end on the
  // first place of the largest, where that is above the best so far (NaN is never the largest; the
  // padded lanes are worth +0).
  if (top > KEL_PICK_FLOOR && (best < 0 || top > worth_b)) {
    int j = 0;
    while (!(value[j] == top)) ++j;
    best = at[j];
    worth_b = top;
  }
  held = 0;
}

// The interval-target scan when the two sides are the whole left and right parts (no windows, no
// monotone cut tree) and the first run weighs more than 0, so that no run ever leaves the left side:
// scan_runs with its window walk and the boundary value of kel_atom_int_int in one sweep.  Each
// side's weight and sum of w (y - shift) take the same additions in the same order as there: the
// right side every row first, then each run's rows off it and onto the left side as the run passes
// (the sums of squares are not needed without windows).
// Cuts go to the sink's put(e, WL, SL, WR, SR) in ascending order, then its finish().
// Coalesce: the rows' values xs (g.x) are not coalesced yet, and the scan does kel222's work on
// them as it finds the runs: a value within |a| KEL_EQUAL of its run's first value a is given a,
// the test and the writes of kel222 (which then finds nothing to do); the rows past the last
// boundary valued are coalesced too.  The number of runs then, or -1, the sink given nothing, when
// the first run weighs nothing (the rows coalesced up to the end of that run).
// With a FirstTotals, the first pass of the cross table's totals goes with the rows' pass from
// side to side, over every row in order.
template <bool Coalesce, class Sink, class First = NoFirstTotals>
int64_t scan_whole_sides_interval(RunGroups &g, int32_t leaf, int32_t precision, Sink &worths, double *xs = nullptr,
                                  First *totals = nullptr) {
  const int64_t n = g.n;
  const double *x = g.x, *y = g.y, *count = g.count;
  const double shift = g.shift;
  double W0 = 0, S0 = 0, W1 = 0, S1 = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double w = count[i];
    W1 += w;
    S1 += w * (y[i] - shift);
  }
  // The first pass's sums go with the rows' pass to the left side (held here, not in *totals, which
  // the rows' stores could reach); done: the rows they hold.  close() adds the others, in order.
  constexpr bool first_too = !std::is_same_v<First, NoFirstTotals>;
  First sums{};
  if constexpr (first_too) sums = *totals;
  int64_t done = 0;
  auto close = [&]() {
    if constexpr (first_too) {
      for (int64_t i = done; i < n; ++i) sums.add(i);
      *totals = sums;
    }
  };
  // Whether row e + 1 (there is one) is in the run of row e.
  auto continues = [&](int64_t e) {
    if (!Coalesce) return x[e + 1] == x[e];
    const double a = xs[e];
    if (std::fabs(xs[e + 1] - a) > std::fabs(a) * KEL_EQUAL) return false;
    xs[e + 1] = a;
    return true;
  };
  int64_t runs = 0;
  GridWalk grid(precision, x[0]);
  for (int64_t s = 0; s < n;) {
    int64_t e = s;
    ++runs;
    for (;;) {
      const double w = count[e], d = y[e] - shift;
      W1 += -w;
      S1 += -w * d;
      W0 += w;
      S0 += w * d;
      if constexpr (first_too) sums.add(e);
      if (e + 1 == n || !continues(e)) break;
      ++e;
    }
    done = e + 1;
    if (Coalesce && s == 0 && !(W0 > 0)) {
      close();
      return -1;
    }
    const int64_t next = e + 1;
    s = next;
    if (next == n) break;
    if (!grid.allows(x[e], x[next])) continue;
    if (n - e < leaf) {
      if (Coalesce) {
        for (int64_t i = next; i < n; ++i) {
          ++runs;
          while (i + 1 < n && continues(i)) ++i;
        }
      }
      break;
    }
    if (e + 1 < leaf) continue;
    worths.put(e, W0, S0, W1, S1);
  }
  close();
  worths.finish();
  g.W[0] = W0;
  g.W[1] = W1;
  g.S[0] = S0;
  g.S[1] = S1;
  return runs;
}

// scan_whole_sides_interval<true> with a HeldIntervalCuts sink and the first totals, for the grid
// off (precision 0 or less) and at most FAST_ROWS rows: the same coalescing, run count, totals and
// cut, in passes that carry no test of a value from one row to the next.  The first run is
// coalesced and its left sums taken first (the scan gives up after it when it weighs nothing).  One
// pass then takes the right side's totals and the first totals over every row in order, and
// coalesces the values after the first run and marks their run ends with kel222's test and writes,
// in order, as the scan does.  The first run's rows then leave the right side, and a last pass moves
// the rows after it from side to side with the same additions in the same order (each row off the
// right side and onto the left), holding each cut's sums where a run ends at a position the leaf
// size allows (LEAFSIZE - 1 to n - LEAFSIZE - 1: the scan stops at a run end e with n - e below
// LEAFSIZE, and the sink takes none past n - LEAFSIZE - 1); it stops at the last such position.
constexpr int64_t FAST_ROWS = 16384;

// Placed on a 64-byte boundary (where it fell): the code after it (the level sort) then keeps its
// place whatever the code before it in the library; 16 bytes later, the level sort took up to a
// quarter more time.
__attribute__((noinline, aligned(64))) int64_t single_interval_cut_rows(int64_t n, double *xs, const double *y,
                                                           const double *count, int32_t leaf,
                                                           HeldIntervalCuts &cut, FirstTotals *totals) {
  const double shift = y[0];
  auto ends = [&](int64_t e) {  // whether row e ends its run (kel222's test and write)
    if (e + 1 == n) return true;
    const double a = xs[e];
    if (std::fabs(xs[e + 1] - a) > std::fabs(a) * KEL_EQUAL) return true;
    xs[e + 1] = a;
    return false;
  };
  Pair L = {0.0, 0.0};  // W0, S0
  int64_t first_end = 0;
  for (;; ++first_end) {
    const double w = count[first_end];
    L += Pair{w, w * (y[first_end] - shift)};
    if (ends(first_end)) break;
  }
  FirstTotals sums = *totals;
  Pair R = {0.0, 0.0};  // W1, S1
  if (!(L[0] > 0)) {
    for (int64_t i = 0; i < n; ++i) sums.add(i);
    *totals = sums;
    return -1;
  }
  // end_of_run[j]: row j ends its run at a position a cut may take from (LEAFSIZE - 1 on).
  unsigned char end_of_run[FAST_ROWS];
  int64_t runs = 1;
  // Where the totals' weights are the counts and their targets the rows' (the search's tables keep
  // one column for both) and their weight starts at +0 as R's does, their weight takes R's first
  // lane's additions in the same order: R's total is theirs.
  const bool shared = sums.w == count && sums.y == y && sums.weight == 0 && !std::signbit(sums.weight);
  auto first_pass = [&](auto same) {
    constexpr bool Shared = decltype(same)::value;
    auto whole = [&](int64_t i) {
      const double w = count[i], t = y[i];
      R += Pair{w, w * (t - shift)};
      if constexpr (Shared)
        sums.centred += w * (t - sums.c);
      else
        sums.add(i);
    };
    for (int64_t i = 0; i <= first_end; ++i) whole(i);
    // Four rows at a time while each has a next: where each of the four values is beyond the
    // tolerance of the one before it as they stand, each ends its run and none is coalesced (the
    // first one's value is its run's first, and so is each after it): the test and writes of ends()
    // row by row, taken four at once.  Otherwise the four go row by row.
    int64_t i = first_end + 1;
    for (; i + 4 < n; i += 4) {
      for (int k = 0; k < 4; ++k) whole(i + k);
      bool starts = true;
      for (int k = 0; k < 4; ++k) {
        const double a = xs[i + k];
        starts &= std::fabs(xs[i + k + 1] - a) > std::fabs(a) * KEL_EQUAL;
      }
      if (starts) {
        const uint32_t ones = 0x01010101u;
        std::memcpy(end_of_run + i, &ones, sizeof ones);
        runs += 4;
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        const bool last_row = ends(i + k);
        end_of_run[i + k] = last_row ? 1 : 0;
        runs += last_row ? 1 : 0;
      }
    }
    for (; i < n; ++i) {
      whole(i);
      const bool last_row = ends(i);
      end_of_run[i] = last_row ? 1 : 0;
      runs += last_row ? 1 : 0;
    }
    if constexpr (Shared) sums.weight = R[0];
  };
  if (shared)
    first_pass(std::true_type{});
  else
    first_pass(std::false_type{});
  *totals = sums;
  for (int64_t i = 0; i <= first_end; ++i) {
    const double w = count[i];
    R += Pair{-w, -(w * (y[i] - shift))};
  }
  const int64_t low = leaf - 1, high = n - leaf - 1;  // the positions a cut may take
  if (first_end + 1 < n && first_end >= low && first_end <= high) cut.put(first_end, L[0], L[1], R[0], R[1]);
  if (low > first_end + 1) std::memset(end_of_run + first_end + 1, 0, (low < n ? low : n) - (first_end + 1));
  constexpr int64_t BLOCK = HeldIntervalCuts::HOLD;
  for (int64_t i = first_end + 1; i <= high; i += BLOCK) {
    const int64_t stop = i + BLOCK <= high + 1 ? i + BLOCK : high + 1;  // rows i .. stop - 1
    if (cut.held > 0) cut.flush();
    int64_t k = 0;
    for (int64_t j = i; j < stop; ++j) {
      const double w = count[j], wd = w * (y[j] - shift);
      R += Pair{-w, -wd};
      L += Pair{w, wd};
      cut.at[k] = j;
      std::memcpy(cut.left + 2 * k, &L, sizeof L);
      std::memcpy(cut.right + 2 * k, &R, sizeof R);
      k += end_of_run[j];
    }
    cut.held = static_cast<int>(k);
    cut.flush();
  }
  cut.finish();
  return runs;
}

}  // namespace

int32_t kel_atom_base_lanes(int32_t on) { return base_lanes.exchange(on != 0 ? 1 : 0); }
int32_t kel_atom_single_cut_scan(int32_t on) { return single_cut_scan.exchange(on != 0 ? 1 : 0); }

double kel_atom_int_2_obs(const double *x, const double *y, int32_t split_precision) {
  if (x[0] == x[1]) return 0;
  if (std::fabs(y[0] - y[1]) <= std::fabs(y[0]) * 2048 * KEL_EPS) return 0;
  const Grid grid(split_precision);
  if (grid.on && !(x[0] < 0 && x[1] >= 0) && !(grid.cell(x[0]) < grid.cell(x[1]))) return 0;
  return 1.0;
}

int kel_atom_int_cat(int64_t scratch_count, int64_t n, int32_t K, const double *x, const double *y,
                     const double *count, const double *, const double *factors, const double *matrix,
                     int32_t leaf, int32_t precision, double fraction, int32_t flags, int32_t criterion,
                     double woe, KelAtomSet *set, double *scratch) {
  if (scratch == nullptr || K < 1 || scratch_count < n + 4 * static_cast<int64_t>(K)) return DSUP_RAISE(389);
  double *worth = scratch, *WL = scratch + n, *WR = WL + K, *RL = WR + K, *RR = RL + K;
  for (int64_t i = 0; i < n; ++i) worth[i] = 0;
  std::memset(WL, 0, sizeof(double) * 4 * K);
  RunGroups g{n, x, y, count, factors, K, {WL, WR}, 0.0};
  const int32_t event = set != nullptr ? set->event_class : 0;
  if (set != nullptr) {
    double tw = 0, te = 0;
    for (int64_t i = 0; i < n; ++i) {
      const double w = g.row_weight(i);
      tw += w;
      if (static_cast<int32_t>(y[i]) == event) te += w;
    }
    kel_atom_mono_init_n(set, tw, te);
  }
  if (n == 2) {
    worth[0] = kel_atom_int_2_obs(x, y, precision);
    if (set != nullptr && worth[0] > 0) {
      const double w0 = g.row_weight(0);
      int rc = kel_atom_mono_accum(set, 0, worth[0], w0, static_cast<int32_t>(y[0]) == event ? w0 : 0.0);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    return 0;
  }
  const bool windows = window_mode(fraction, flags);
  if (!windows && set == nullptr) {
    double first = 0;
    g.span(0, &first);
    if (first > 0) {
      if (K == 2 && plain_gini(criterion, matrix)) {
        GiniCutsOfTwo cuts{worth};
        scan_whole_sides<SidesOfTwo>(g, leaf, precision, cuts, RL, RR);
      } else if (K == 2) {
        CutsInTurn<SidesOfTwo> cuts{K, criterion, matrix, woe, worth};
        scan_whole_sides<SidesOfTwo>(g, leaf, precision, cuts, RL, RR);
      } else {
        CutsInTurn<SidesInMemory> cuts{K, criterion, matrix, woe, worth};
        scan_whole_sides<SidesInMemory>(g, leaf, precision, cuts, RL, RR);
      }
      if (kel_cut_is_impurity(criterion)) kel_cut_worth_invert(n, worth, 1);
      return 0;
    }
  }
  double total = 0;
  for (int64_t i = 0; i < n; ++i) total += g.row_weight(i);
  // The whole left side, for the monotone cut tree.
  double cum_w = 0, cum_e = 0;
  int64_t cum_to = -1;
  int rc = 0;
  int64_t in_RR = -1;  // the run whose class weights RR holds
  scan_runs(g, leaf, precision, windows ? fraction * total * 0.5 : HUGE_VAL, false, worth,
            [&](int64_t s, int64_t e, int64_t next) -> double {
              // No cut where the two runs at the boundary weigh alike in every class, each measured
              // against its own side.  The right run of one boundary is often the left of the next.
              if (s == in_RR)
                std::memcpy(RL, RR, sizeof(double) * K);
              else
                run_classes(g, s, e, RL);
              run_classes(g, next, run_end(n, x, next), RR);
              in_RR = next;
              const double wl = g.W[0], wr = g.W[1];
              bool differ = false;
              for (int32_t k = 0; k < K && !differ; ++k)
                differ = std::fabs((wl > 0 ? RL[k] / wl : 0.0) - (wr > 0 ? RR[k] / wr : 0.0)) > KEL_SMALL;
              if (!differ) return 0.0;
              const double v = kel_cut_worth_class(criterion, K, KelCutSide{WL, g.W[0]}, KelCutSide{WR, g.W[1]},
                                                   matrix, woe);
              double offer;
              if (set != nullptr && rc == 0 && offered_value(criterion, v, &offer)) {
                for (int64_t i = cum_to + 1; i <= e; ++i) {
                  const double w = g.row_weight(i);
                  cum_w += w;
                  if (static_cast<int32_t>(y[i]) == event) cum_e += w;
                }
                cum_to = e;
                rc = kel_atom_mono_accum(set, e, offer, cum_w, cum_e);
              }
              return v;
            });
  if (rc != 0) return DSUP_TRACE(rc);
  if (kel_cut_is_impurity(criterion)) kel_cut_worth_invert(n, worth, 1);
  return 0;
}

int kel_atom_int_int(int64_t n, const double *x, const double *y, const double *count, const double *,
                     int32_t leaf, int32_t precision, double fraction, int32_t flags, KelAtomSet *set,
                     double *scratch) {
  double *worth = scratch;
  for (int64_t i = 0; i < n; ++i) worth[i] = 0;
  RunGroups g{n, x, y, count, nullptr, 0, {nullptr, nullptr}, y[0]};
  const bool windows = window_mode(fraction, flags);
  // The totals serve the monotone cut tree and the window width only.
  double tw = 0, ts = 0;
  if (set != nullptr || windows) {
    for (int64_t i = 0; i < n; ++i) {
      tw += count[i];
      ts += count[i] * y[i];
    }
  }
  if (set != nullptr) kel_atom_mono_init_n(set, tw, ts);
  if (n == 2) {
    worth[0] = kel_atom_int_2_obs(x, y, precision);
    if (set != nullptr && worth[0] > 0) {
      int rc = kel_atom_mono_accum(set, 0, worth[0], count[0], count[0] * y[0]);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    return 0;
  }
  if (!windows && set == nullptr) {
    double first = 0;
    g.span(0, &first);
    if (first > 0) {
      PairedIntervalWorths worths{worth};
      scan_whole_sides_interval<false>(g, leaf, precision, worths);
      return 0;
    }
  }
  double cum_w = 0, cum_s = 0;
  int64_t cum_to = -1;
  int rc = 0;
  scan_runs(g, leaf, precision, windows ? fraction * tw * 0.5 : HUGE_VAL, true, worth,
            [&](int64_t, int64_t e, int64_t) -> double {
              const double v = windows ? kel_cut_worth_interval_window(g.W[0], g.S[0], g.Q[0], g.W[1], g.S[1], g.Q[1])
                                       : kel_cut_worth_interval(g.W[0], g.S[0], g.W[1], g.S[1]);
              if (set != nullptr && rc == 0 && v > 0) {
                for (int64_t i = cum_to + 1; i <= e; ++i) {
                  cum_w += count[i];
                  cum_s += count[i] * y[i];
                }
                cum_to = e;
                rc = kel_atom_mono_accum(set, e, v, cum_w, cum_s);
              }
              return v;
            });
  if (rc != 0) return DSUP_TRACE(rc);
  return 0;
}

double kel_atom_thin_thresh(int64_t n, const double *x, int32_t interval_bins, int32_t *flag) {
  if (interval_bins < n) {
    *flag = 0;
    return (x[n - 1] - x[0]) / (interval_bins + 1.0);
  }
  *flag = -1;
  return dsup_missing();
}

namespace {

// One sweep of the thinning over positions lo .. hi in direction d (+1 rightwards, -1 leftwards).
// A kept position is marked by negating its worth; candidates it rules out get 0; candidates
// behind a kept best, further than the separations, are left for a later sweep.
void thin_sweep(int64_t lo, int64_t hi, int d, const double *x, int32_t leaf, bool has_width, double width,
                double *w) {
  const int64_t first = d > 0 ? lo : hi, stop = d > 0 ? hi + 1 : lo - 1;
  auto far_enough = [&](int64_t a, int64_t b) {
    return (b - a) * d + 1 >= leaf && (!has_width || std::fabs(x[b] - x[a]) >= width);
  };
  auto keep = [&](int64_t best, int64_t from, int64_t to) {
    for (int64_t p = best + d; p != to; p += d) w[p] = 0;  // between the best and q
    for (int64_t p = best - d; p != from - d; p -= d) {   // too near behind it
      if (far_enough(p, best)) break;
      if (w[p] > 0) w[p] = 0;
    }
    w[best] = -w[best];
  };
  int64_t best = -1, from = first;
  for (int64_t i = first; i != stop; i += d) {
    if (w[i] > 0 && (best < 0 || w[i] > w[best] * BEST_FACTOR)) {
      best = i;
      continue;
    }
    if (best >= 0 && far_enough(best, i)) {
      keep(best, from, i);
      from = i;
      best = w[i] > 0 ? i : -1;
    }
  }
  if (best >= 0) keep(best, from, stop);
}

// Cuts of n sorted rows that leave fewer than LEAFSIZE rows on a side get worth 0: no branch of
// theirs could stand, and a candidate of theirs would stand in for the admissible cuts beside it
// (the thinning keeps one cut of every LEAFSIZE - 1 neighbouring positions, the pick of a single
// cut only the best).  The interval target's worths leave the right side one row short of it.
void forbid_small_sides(int64_t n, int32_t leaf, double *w) {
  const int64_t last = n - 2;  // positions 0 .. n-2
  for (int64_t p = 0; p <= last && p <= leaf - 2; ++p) w[p] = 0;
  for (int64_t p = last; p >= 0 && n - p - 1 < leaf; --p) w[p] = 0;
}

// Sorts the present rows by input value; rows with equal values keep their order, so that the sums
// over a run of equal values do not depend on how the sort moved them.
int sort_keep_ties(int64_t n, double *x, double *y, double *cnt, double *wt) {
  // Rows handed over in that order already (the merge search of a node sample gives them so) need
  // no work rows.
  if (kel_sort_keep_ties_in_order(n, x)) return 0;
  const int64_t bytes = 8 * kel_sort_keep_ties_words(n);
  auto *work = static_cast<uint64_t *>(dsup_alloc(bytes));
  if (work == nullptr) return DSUP_NOMEM(bytes);
  int rc = kel_sort_keep_ties(n, x, y, cnt, wt, work);
  dsup_free(work);
  if (rc == 1) rc = kel805(n, x, y, cnt, wt, nullptr);
  return rc;
}

}  // namespace

int kel229(int64_t n, const double *x, const double *, int32_t leaf, int32_t interval_bins, int32_t,
           int64_t *kept, double *w) {
  *kept = -1;
  if (n <= leaf) return 1;
  int32_t flag = 0;
  const double width = kel_atom_thin_thresh(n, x, interval_bins, &flag);
  const bool has_width = flag == 0;
  if (leaf <= 1 && !has_width) return 1;
  const int64_t last = n - 2;  // positions 0 .. n-2
  forbid_small_sides(n, leaf, w);
  // Sweeps alternate in direction over the stretches between kept positions until every
  // candidate is kept or ruled out.  A stretch is already far enough from its neighbours.
  for (int d = 1;; d = -d) {
    bool any = false;
    for (int64_t lo = 0; lo <= last;) {
      int64_t hi = lo;
      bool open = false;
      while (hi <= last && !(w[hi] < 0)) open |= w[hi++] > 0;
      if (open) {
        thin_sweep(lo, hi - 1, d, x, leaf, has_width, width, w);
        any = true;
      }
      lo = hi + 1;
    }
    if (!any) break;
  }
  int64_t k = 0;
  for (int64_t p = 0; p <= last; ++p) {
    if (w[p] < 0) w[p] = -w[p];
    if (w[p] > 0) ++k;
  }
  *kept = k;
  return 0;
}

int kel_atom_oa(KelCrossTable *t, int64_t scratch_count, double *scratch, int32_t map_capacity, int32_t cut_limit,
                int64_t *map, int32_t *count, const double *factors, const double *matrix, int32_t leaf, int32_t,
                int32_t interval_bins, int32_t precision, double fraction, int32_t flags, int32_t criterion,
                double woe, void *atom_set) {
  *count = 0;
  double *x, *y, *cnt, *wt;
  int rc = kel204(t, nullptr, &x, &y, &cnt, &wt);
  if (rc != 0) return DSUP_TRACE(rc);
  int64_t n = 0;
  int32_t K = 0, F = 0, kind = 0, input_kind = 0;
  rc = kel205(t, &n, nullptr, nullptr, &K, nullptr, &F);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) return 1;  // the distinct targets are not known
  rc = kel208(t, &kind, &input_kind);
  if (rc != 0) return DSUP_TRACE(rc);
  KelAtomSet *set = nullptr;
  if (atom_set != nullptr) {
    set = kel_atom_mono_get_struct_ptr(atom_set);
    if (set == nullptr) return DSUP_RAISE(390);
  }
  const bool interval_target = K == 0;
  const int64_t need = interval_target ? n : n + 4 * static_cast<int64_t>(K);
  if (scratch == nullptr || scratch_count < need) return DSUP_RAISE(389);
  if (map_capacity < 1 || map_capacity < cut_limit) return DSUP_RAISE(389);
  if (!interval_target && !kel_atom_all_indices(n, y, K)) return DSUP_RAISE(323);  // every row a class

  // Rows with a missing input go to the end, and the others are sorted.  Rows handed over so
  // arranged already (the merge search of a node sample gives them so) are left as they are: the
  // partition would find no missing input before the last rows that have one, and the sort the
  // rest in order.  Of an ordinal input's levels in order, only a first level above 0 rules out
  // level 0 (missing) among them; an interval input's missing value is never in order.
  // Rows the table marks as so arranged are not checked again.
  const int mode = input_kind == 2 ? 2 : 0;
  int64_t front = n;
  while (front > 0 && kel800_flagged(mode, x[front - 1])) --front;
  const bool arranged = (t->flags & KEL_DXS_ARRANGED) != 0 ||
                        (kel_sort_keep_ties_in_order(front, x) && (mode == 2 || front == 0 || x[0] > 0));
  int64_t m = n - front;
  if (!arranged) {
    rc = kel800(n, mode, x, y, cnt, wt, nullptr, &m);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  rc = kel215(t, m);
  if (rc != 0) return DSUP_TRACE(rc);
  const int64_t nv = n - m;
  if (nv == 0) return 1;
  if (m > 0) cut_limit -= 1;
  if (!arranged) {
    rc = sort_keep_ties(nv, x, y, cnt, wt);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  if (leaf < 1) leaf = 1;
  if (interval_target && set == nullptr && cut_limit == 1 && !(flags & KEL_ATOM_THIN_BITS) && nv > 2 &&
      !window_mode(fraction, flags)) {
    // One cut is picked from the whole-sides worths: the scan keeps the best cut, not every worth,
    // and coalesces and counts the values as kel222 does on the way.  The count decides as below.
    RunGroups g{nv, x, y, cnt, nullptr, 0, {nullptr, nullptr}, y[0]};
    HeldIntervalCuts cut;
    cut.last = nv - leaf - 1;
    // The regrouping that follows takes the totals' first pass from here (the rows with a missing
    // input after the others, in their order).
    FirstTotals totals{wt, y, kel_dxs_totals_centre(n, y)};
    const int64_t runs = precision > 0 || nv > FAST_ROWS || single_cut_scan.load(std::memory_order_relaxed) != 0
                             ? scan_whole_sides_interval<true>(g, leaf, precision, cut, x, &totals)
                             : single_interval_cut_rows(nv, x, y, cnt, leaf, cut, &totals);
    for (int64_t i = nv; i < n; ++i) totals.add(i);
    rc = kel_dxs_put_first_totals(t, totals.weight, totals.centred);
    if (rc != 0) return DSUP_TRACE(rc);
    if (runs > 0) {
      const auto D = static_cast<int32_t>(runs + (m > 0 ? 1 : 0));
      rc = kel214(t, -1, D, -1);
      if (rc != 0) return DSUP_TRACE(rc);
      if (D == 2 && m == 0) {
        map[0] = run_end(nv, x, 0);
        *count = 1;
        return 0;
      }
      if (D <= 2 || cut.best < 0) return 1;
      map[0] = cut.best;
      *count = 1;
      const double mv = dsup_missing();
      for (int64_t p = nv; p <= n - 2; ++p) scratch[p] = mv;
      return 0;
    }
  }
  int32_t D = 0;
  rc = kel222(t, nv, x, m > 0 ? 1 : 0, &D);
  if (rc != 0) return DSUP_TRACE(rc);
  if (D == 2 && m == 0) {
    map[0] = run_end(nv, x, 0);
    *count = 1;
    return 0;
  }
  if (D <= 2 || cut_limit <= 0) return 1;
  if (!interval_target && set == nullptr && cut_limit == 1 && !(flags & KEL_ATOM_THIN_BITS) && nv > 2 &&
      !window_mode(fraction, flags) && K == 2 && plain_gini(criterion, matrix)) {
    int64_t cut = -1;
    rc = single_gini_cut(nv, x, y, cnt, factors, leaf, precision, scratch, &cut);
    if (rc == 1) return 1;
    if (rc == 0) {
      map[0] = cut;
      *count = 1;
      const double mv = dsup_missing();
      for (int64_t p = nv; p <= n - 2; ++p) scratch[p] = mv;
      return 0;
    }
  }
  if (interval_target)
    rc = kel_atom_int_int(nv, x, y, cnt, wt, leaf, precision, fraction, flags, set, scratch);
  else
    rc = kel_atom_int_cat(scratch_count, nv, K, x, y, cnt, wt, factors, matrix, leaf, precision, fraction, flags,
                          criterion, woe, set, scratch);
  if (rc != 0) return DSUP_TRACE(rc);

  if (set != nullptr) {
    rc = kel_atom_mono_pick_prune(set, cut_limit, nv, x, leaf, interval_bins, precision);
    if (rc != 0) return DSUP_TRACE(rc);
    rc = kel_atom_mono_pick_populate(set, map, count);
    if (rc != 0) return DSUP_TRACE(rc);
    return *count > 0 ? 0 : 1;
  }
  if (cut_limit > 1 || (flags & KEL_ATOM_THIN_BITS)) {
    int64_t kept = 0;
    rc = kel229(nv, x, cnt, leaf, interval_bins, precision, &kept, scratch);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0) {
      const int64_t atoms = kept + 1 + (m > 0 ? 1 : 0);
      if (atoms < D) {
        rc = kel214(t, -1, static_cast<int32_t>(atoms), -1);
        if (rc != 0) return DSUP_TRACE(rc);
      }
      if (atoms <= 1) return 1;
    }
  } else {
    forbid_small_sides(nv, leaf, scratch);
  }
  rc = kel_atom_pick(nv - 1, scratch, cut_limit, map, count);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) return 1;
  const double mv = dsup_missing();
  for (int64_t p = nv; p <= n - 2; ++p) scratch[p] = mv;
  return 0;
}
