// Atoms of an input: the smallest groups of one input's values in a node that the merge engine
// later combines into branches.  In: a cross table in its raw-row layout, the caller's node
// scratch and atom map.  Out: for a nominal input the atom of every level (-1 for none); for an
// ordinal or interval input the cut positions in the sorted rows (kelaord.cpp); the atom count,
// 0 when the input cannot split.  The table's rows are left sorted by input value.
//
// Nominal inputs: the categories (runs of equal level) get their statistics in the scratch.  A
// multi-class target keeps the purest categories as atoms of their own and pools the rest; a
// binary or interval target orders the categories by class-v share or mean and cuts that order
// at the boundaries of best cut worth.
#define DSUP_MODULE "kelatom"
#include <cfloat>
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/data/kelcpu.h"
#include "kel/data/keldxs.h"
#include "kel/data/kelsort.h"
#include "kel/search/kelawin.h"
#include "kel/search/kelsearch.h"

namespace {

constexpr double TINY = 2.225073858507202e-308;           // the smallest normal double
constexpr double PURE_ENTROPY = 2.812644285236322e-102;   // below this a category counts as pure
constexpr double EMPTY = -1.0;   // score or weight of a level without rows
constexpr double SMALL = -2.0;   // score of a category with fewer than MINCATSIZE rows
constexpr double MISSING_ATOM = -3.0;
constexpr double KEPT = -5.0;    // marks a kept category while a multi-class map is built

// ----- picking the largest values -----------------------------------------------------------
// The held indices form a heap in the output array with the weakest on top: the smallest value,
// and of equal values the later index (so among equal values at the limit the earlier stays).
bool weaker(const double *v, int64_t a, int64_t b) { return v[a] < v[b] || (v[a] == v[b] && a > b); }

void sift_down(const double *v, int64_t *h, int32_t n, int32_t i) {
  for (;;) {
    int32_t l = 2 * i + 1, r = l + 1, m = i;
    if (l < n && weaker(v, h[l], h[m])) m = l;
    if (r < n && weaker(v, h[r], h[m])) m = r;
    if (m == i) return;
    int64_t t = h[i];
    h[i] = h[m];
    h[m] = t;
    i = m;
  }
}

void sift_up(const double *v, int64_t *h, int32_t i) {
  while (i > 0) {
    int32_t p = (i - 1) / 2;
    if (!weaker(v, h[i], h[p])) return;
    int64_t t = h[i];
    h[i] = h[p];
    h[p] = t;
    i = p;
  }
}

// ----- the nominal path ---------------------------------------------------------------------
struct NominalArgs {
  int64_t scratch_count;
  double *scratch;
  int32_t map_capacity, limit;
  int64_t *map;
  int32_t *count;
  const double *factors, *matrix;
  int32_t leaf, min_cat;
  double window;
  int32_t flags, criterion;
  double woe;
};

// Every level with a score above 0 its own atom in level order; 0 when there is none.
void one_atom_per_scored_level(int32_t L, const double *score, int64_t *map, int32_t *count) {
  int32_t a = 0;
  for (int32_t l = 0; l < L; ++l) map[l] = score[l] > 0 ? a++ : -1;
  *count = a;
}

int kel_atom_na(KelCrossTable *t, const NominalArgs &a) {
  double *x, *y, *cnt, *w;
  int rc = kel204(t, nullptr, &x, &y, &cnt, &w);  // the weights come only with the counts
  if (rc != 0) return DSUP_TRACE(rc);
  int64_t n = 0;
  int32_t L = 0, K = 0, F = 0;
  rc = kel205(t, &n, nullptr, &L, &K, nullptr, &F);
  if (rc < 0) return DSUP_TRACE(rc);
  *a.count = 0;
  if (rc == 1) return 1;  // the distinct targets are not known
  const bool interval = K == 0;
  const bool multi = !interval && F >= 3;
  if (L < 1 || n < 1) return DSUP_RAISE(316);
  if (a.map_capacity < L) return DSUP_RAISE(389);
  const int64_t need = kel_atom_scratch_sub(interval ? 2 : 0, n, L, K, F);
  if (a.scratch == nullptr || a.scratch_count < need) return DSUP_RAISE(389);
  if (!interval && a.factors == nullptr) return DSUP_RAISE(323);
  // Every row must name a level and, for a class target, a class (every row tested, without a
  // branch).
  if (!kel_atom_all_indices(n, x, L) || (!interval && !kel_atom_all_indices(n, y, K))) return DSUP_RAISE(323);
  // The rows in the quicksort's order (the sums over each category's rows are taken in it).  The
  // count column is not read again: the sums below and the regrouping (kel202) take the weights
  // and count the rows themselves, and the regrouping lays the atoms over the raw rows.  So only
  // the target and the weights move with the levels (the quicksort moves each companion as it
  // moves the keys, whatever the others).
  // Sorted by whole levels, the keys take one value a level with rows (no two levels lie within
  // the tolerance of kel222, and with no -0 it has no key to rewrite): their count is the count of
  // those levels.
  int64_t level_rows[KEL_COUNTED_LEVELS];
  bool counted = false;
  // An interval target's sums by level are taken as its rows are put in order.
  KelLevelSums sums;
  rc = kel_atom_level_sort_counted(n, x, y, w, nullptr, level_rows, &counted, interval ? &sums : nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t distinct = 0;
  if (counted) {
    for (int32_t l = 0; l < KEL_COUNTED_LEVELS; ++l) distinct += level_rows[l] > 0 ? 1 : 0;
    rc = kel214(t, -1, distinct, -1);
  } else {
    rc = kel222(t, n, x, 0, &distinct);
  }
  if (rc != 0) return DSUP_TRACE(rc);

  double *s = a.scratch;
  double *score = s, *weight = s + L, *share = s + 2 * L, *moment = s + 4 * L;
  double *cls = multi ? s + L : s + 3 * L;  // per-class sums of the current category
  for (int32_t l = 0; l < L; ++l) {
    score[l] = multi ? EMPTY : 0.0;
    if (!multi) weight[l] = EMPTY;
    a.map[l] = 0;
  }
  const int32_t v = interval ? 0 : static_cast<int32_t>(y[0]);  // class v of a binary target
  int32_t N = 0;
  bool any_small = false;
  // An interval target's rows, all of them in their order, also give the first pass of the cross
  // table's totals (kel_dxs_put_first_totals), which the regrouping then takes.
  const double centre = interval ? kel_dxs_totals_centre(n, y) : 0.0;
  double first_weight = 0, first_centred = 0;
  // A category of an interval target: its r rows, first target h and sums.
  auto interval_category = [&](int32_t level, int64_t r, double h, double W, double s1, double s2) {
    a.map[level] = r;
    const double m = W > KEL_SMALL ? s1 / W : 0.0;
    share[level] = W > KEL_SMALL ? h + m : 0.0;
    moment[level] = W > KEL_SMALL ? s2 / W - m * m : 0.0;  // weighted variance of the category
    weight[level] = W;
    score[level] = W;
    if (r < a.min_cat) {
      score[level] = SMALL;
      any_small = true;
    } else {
      ++N;
    }
  };
  if (interval && counted) {
    for (int32_t level = 0; level < KEL_COUNTED_LEVELS; ++level)
      if (level_rows[level] > 0)
        interval_category(level, level_rows[level], sums.first[level], sums.weight[level], sums.centred[level],
                          sums.squares[level]);
    first_weight = sums.total_weight;
    first_centred = sums.total_centred;
  }
  for (int64_t i = interval && counted ? n : 0; i < n;) {
    const int32_t level = static_cast<int32_t>(x[i]);
    const double h = y[i];
    double W = 0, s1 = 0, s2 = 0;
    int64_t r = 0;
    if (multi) std::memset(cls, 0, sizeof(double) * K);
    int64_t j = i;
    for (; j < n && x[j] == x[i]; ++j, ++r) {
      if (interval) {
        const double d = y[j] - h;
        W += w[j];
        s1 += w[j] * d;
        s2 += w[j] * d * d;
        first_weight += w[j];
        first_centred += w[j] * (y[j] - centre);
      } else {
        const int32_t k = static_cast<int32_t>(y[j]);
        const double rw = w[j] * a.factors[k];
        W += rw;
        if (multi) cls[k] += rw;
        else if (k == v) s1 += rw;
      }
    }
    if (interval) {
      interval_category(level, r, h, W, s1, s2);
      i = j;
      continue;
    }
    a.map[level] = r;
    if (!multi) {
      share[level] = W > KEL_SMALL ? s1 / W : 0.0;
      weight[level] = W;
      score[level] = W;
    } else {
      double E = 0;
      for (int32_t k = 0; k < K; ++k) {
        const double p = W > 0 ? cls[k] / W : 0.0;
        if (p <= TINY) continue;
        if (1 - p <= TINY) break;
        E -= p * std::log(p);
      }
      score[level] = E < PURE_ENTROPY ? DBL_MAX : 1 / E;
    }
    if (r < a.min_cat) {
      score[level] = SMALL;
      any_small = true;
    } else {
      ++N;
    }
    i = j;
  }
  if (interval) {
    rc = kel_dxs_put_first_totals(t, first_weight, first_centred);
    if (rc != 0) return DSUP_TRACE(rc);
  }

  if ((N == 1 && !any_small) || (N == 0 && any_small)) {
    one_atom_per_scored_level(L, score, a.map, a.count);
    return 0;
  }
  if (multi) {
    const int32_t small_atom = any_small ? 1 : 0;
    if (N + small_atom <= a.limit) {
      int32_t next = 0;
      for (int32_t l = 0; l < L; ++l) a.map[l] = score[l] > 0 ? next++ : (score[l] == SMALL ? N : -1);
      *a.count = N + small_atom;
      return 0;
    }
    int32_t kept = 0;
    if (a.limit > 2) {
      rc = kel_atom_pick(L, score, a.limit - 2, a.map, &kept);
      if (rc < 0) return DSUP_TRACE(rc);
    }
    for (int32_t j = 0; j < kept; ++j) score[a.map[j]] = KEPT;
    int32_t next = 0;
    for (int32_t l = 0; l < L; ++l) {
      if (score[l] == KEPT) a.map[l] = next++;
      else if (score[l] >= 0) a.map[l] = kept;
      else if (score[l] == SMALL) a.map[l] = kept + 1;
      else a.map[l] = -1;
    }
    *a.count = kept + 1 + small_atom;
    return 0;
  }
  // A decision matrix of a binary target is read with class v first.
  double m2[4];
  const double *matrix = nullptr;
  if (a.matrix != nullptr && K == 2) {
    const int o = 1 - v;
    m2[0] = a.matrix[v * 2 + v];
    m2[1] = a.matrix[v * 2 + o];
    m2[2] = a.matrix[o * 2 + v];
    m2[3] = a.matrix[o * 2 + o];
    matrix = m2;
  }
  rc = kel223(L, K, F, a.scratch_count, a.scratch, a.limit, a.map, a.count, a.leaf, a.window, a.flags,
              a.criterion, a.woe, matrix);
  if (rc != 0) return DSUP_TRACE(rc);
  return 0;
}

// Groups of the nominal scan: the ordered category positions 1 .. C, with their weights and
// their share (binary) or mean and variance (interval) around a common shift.
struct CategoryGroups {
  const double *weight, *share, *moment;
  int64_t last;
  double shift = 0;
  double W[2] = {0, 0}, S[2] = {0, 0}, Q[2] = {0, 0};
  int64_t end() const { return last + 1; }
  int64_t span(int64_t g, double *w) const {
    *w = weight[g];
    return g + 1;
  }
  void add(int64_t g, int side, double sign) {
    const double wg = weight[g], d = share[g] - shift;
    W[side] += sign * wg;
    S[side] += sign * wg * d;
    if (moment != nullptr) Q[side] += sign * wg * (moment[g] + d * d);
  }
};

}  // namespace

int kel_atom_pick(int64_t m, const double *values, int32_t k, int64_t *indices, int32_t *number) {
  *number = 0;
  if (k < 1) return 1;
  if (k == 1) {
    int64_t best = -1;
    for (int64_t i = 0; i < m; ++i)
      if (values[i] > KEL_PICK_FLOOR && (best < 0 || values[i] > values[best])) best = i;
    if (best < 0) return 1;
    indices[0] = best;
    *number = 1;
    return 0;
  }
  int32_t held = 0;
  for (int64_t i = 0; i < m; ++i) {
    if (!(values[i] > KEL_PICK_FLOOR)) continue;
    if (held < k) {
      indices[held] = i;
      sift_up(values, indices, held++);
    } else if (values[i] > values[indices[0]]) {
      indices[0] = i;
      sift_down(values, indices, held, 0);
    }
  }
  if (held == 0) return 1;
  *number = held;
  return kel804(held, indices);
}

int kel222(KelCrossTable *table, int64_t n, double *sorted, int32_t extra, int32_t *count) {
  int32_t c = extra + (n > 0 ? 1 : 0);
  if (n > 0) {
    // a is always the value the row before now holds (its own, or its run's first).  Four rows
    // each beyond the tolerance of the one before start four runs, one after another, and four rows
    // of a's bits are left as they are (they are given a): the loop's own steps, taken four at once.
    double a = sorted[0];
    uint64_t a_bits;
    std::memcpy(&a_bits, &a, sizeof a_bits);
    int64_t i = 1;
    for (; i + 4 <= n; i += 4) {
      bool starts = true, alike = true;
      for (int k = 0; k < 4; ++k) {
        const double before = sorted[i + k - 1], b = sorted[i + k];
        uint64_t b_bits;
        std::memcpy(&b_bits, &b, sizeof b_bits);
        starts &= std::fabs(b - before) > std::fabs(before) * KEL_EQUAL;
        alike &= b_bits == a_bits;
      }
      if (starts) {
        c += 4;
        a = sorted[i + 3];
        std::memcpy(&a_bits, &a, sizeof a_bits);
        continue;
      }
      if (alike) continue;
      for (int k = 0; k < 4; ++k) {
        const double b = sorted[i + k];
        if (std::fabs(b - a) > std::fabs(a) * KEL_EQUAL) {
          a = b;
          ++c;
        } else {
          sorted[i + k] = a;
        }
      }
      std::memcpy(&a_bits, &a, sizeof a_bits);
    }
    for (; i < n; ++i) {
      const double b = sorted[i];
      if (std::fabs(b - a) > std::fabs(a) * KEL_EQUAL) {
        a = b;
        ++c;
      } else {
        sorted[i] = a;
      }
    }
  }
  if (table != nullptr) {
    int rc = kel214(table, -1, c, -1);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  *count = c;
  return 0;
}

int kel223(int32_t L, int32_t K, int32_t F, int64_t scratch_count, double *s, int32_t limit, int64_t *map,
           int32_t *count, int32_t leaf, double window, int32_t flags, int32_t criterion, double woe,
           const double *matrix) {
  const bool interval = K == 0;
  *count = 0;
  if (L < 1 || (!interval && F >= 3)) return DSUP_RAISE(323);
  if (s == nullptr || scratch_count < kel_atom_scratch_sub(interval ? 2 : 0, 0, L, K, F)) return DSUP_RAISE(389);
  double *score = s, *weight = s + L, *share = s + 2 * L, *order = s + 3 * L;
  double *moment = interval ? s + 4 * L : nullptr;

  // 1. The categories of levels 1 .. L-1 with weight move to positions 1 .. C.
  int64_t C = 0;
  for (int32_t l = 1; l < L; ++l) {
    if (!(weight[l] > 0)) continue;
    ++C;
    score[C] = score[l];
    weight[C] = weight[l];
    share[C] = share[l];
    if (moment != nullptr) moment[C] = moment[l];
    order[C] = l;
  }
  for (int64_t p = C + 1; p < L; ++p) {
    weight[p] = score[p] = EMPTY;
    share[p] = DBL_MAX;
  }
  // 2. The missing level stays apart; it is an atom of its own when it has weight.
  const int32_t extra = weight[0] > 0 ? 1 : 0;
  score[0] = extra ? MISSING_ATOM : EMPTY;
  const int64_t rows0 = map[0];
  // 3. Order by share or mean.
  if (C > 1) {
    int rc = kel805(C, share + 1, weight + 1, order + 1, moment != nullptr ? moment + 1 : nullptr, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  // 4. Value the boundary after each position.
  CategoryGroups g{weight, share, moment, C};
  double total_w = 0, total_rows = 0;
  for (int64_t p = 1; p <= C; ++p) {
    total_w += weight[p];
    total_rows += static_cast<double>(map[static_cast<int64_t>(order[p])]);
  }
  g.shift = C > 0 ? share[1] : 0.0;
  const bool windows = window > 0 && (flags & KEL_ATOM_WINDOWS);
  KelWindowWalk<CategoryGroups> walk(g, windows ? window * total_w * 0.5 : HUGE_VAL);
  if (C > 0) walk.start(1);
  double left_rows = 0;
  bool ended = false;
  for (int64_t i = 1; i <= C; ++i) {
    if (ended) {
      score[i] = weight[i] > 0 ? 0.0 : EMPTY;
      continue;
    }
    if (!(weight[i] > 0)) return DSUP_RAISE(387);
    walk.pass(i, i + 1);
    left_rows += static_cast<double>(map[static_cast<int64_t>(order[i])]);
    const double right_rows = total_rows - left_rows;
    if (right_rows <= 0 || right_rows + rows0 < leaf) {
      ended = true;
      score[i] = 0;
      continue;
    }
    if (left_rows + rows0 < leaf || std::fabs(share[i] - share[i + 1]) <= std::fabs(share[i]) * KEL_EQUAL) {
      score[i] = 0;
      continue;
    }
    if (interval) {
      score[i] = windows ? kel_cut_worth_interval_window(g.W[0], g.S[0], g.Q[0], g.W[1], g.S[1], g.Q[1])
                         : kel_cut_worth_interval(g.W[0], g.S[0], g.W[1], g.S[1]);
    } else {
      score[i] = kel_cut_worth_binary(criterion, g.S[0] + g.shift * g.W[0], g.W[0], g.S[1] + g.shift * g.W[1],
                                      g.W[1], matrix, woe);
    }
  }
  // 5. The boundary after the last position is never a cut.
  if (C > 0 && score[C] > 0) score[C] = 0;
  if (!interval && kel_cut_is_impurity(criterion) && C > 0) kel_cut_worth_invert(C, score + 1, 0);
  int64_t c = 0;
  for (int64_t p = 1; p <= C; ++p)
    if (score[p] > 0) ++c;

  // N8. The cuts: every candidate, or the best limit - 1 - extra of them.
  if (c + extra + 1 > limit) {
    int32_t picked = 0;
    const int32_t k = limit - 1 - extra;
    if (k > 0) {
      int rc = kel_atom_pick(C, score + 1, k, map, &picked);
      if (rc < 0) return DSUP_TRACE(rc);
    }
    // Keep the picked positions (ascending in map) and drop the other candidates.
    int32_t j = 0;
    for (int64_t p = 1; p <= C; ++p) {
      if (j < picked && map[j] == p - 1) {
        ++j;
        continue;
      }
      if (score[p] > 0) score[p] = 0;
    }
  }
  double *atom_of = share;  // the map as doubles, by level
  for (int32_t l = 0; l < L; ++l) atom_of[l] = EMPTY;
  int32_t atom = 0;
  for (int64_t p = 1; p <= C; ++p) {
    atom_of[static_cast<int64_t>(order[p])] = atom;
    if (score[p] > 0) ++atom;
  }
  const int32_t valued = C > 0 ? atom + 1 : 0;
  if (extra) atom_of[0] = valued;
  for (int32_t l = 0; l < L; ++l) map[l] = static_cast<int64_t>(atom_of[l]);
  *count = valued + extra;
  return 0;
}

int kel221(KelCrossTable *table, int64_t scratch_count, double *scratch, int32_t map_capacity, int32_t atom_limit,
           int64_t *atom_map, int32_t *atom_count, const double *class_factors, const double *matrix,
           int32_t leaf_size, int32_t min_cat_size, int32_t interval_bins, int32_t split_precision,
           double window_fraction, int32_t option_flags, int32_t criterion, double woe_adjustment, void *atom_set) {
  int32_t kind = 0, input_kind = 0;
  int rc = kel208(table, &kind, &input_kind);
  if (rc != 0) return DSUP_TRACE(rc);
  if (atom_map == nullptr || atom_count == nullptr) return DSUP_RAISE(323);
  if (kind == 0 || kind == 2) {
    NominalArgs a{scratch_count, scratch,     map_capacity, atom_limit, atom_map,    atom_count,
                  class_factors, matrix,      leaf_size,    min_cat_size, window_fraction, option_flags,
                  criterion,     woe_adjustment};
    rc = kel_atom_na(table, a);
    if (rc < 0 || (rc >= 1 && rc <= 3)) return DSUP_TRACE(rc);
    return rc;
  }
  rc = kel_atom_oa(table, scratch_count, scratch, map_capacity, atom_limit - 1, atom_map, atom_count, class_factors,
                   matrix, leaf_size, min_cat_size, interval_bins, split_precision, window_fraction, option_flags,
                   criterion, woe_adjustment, atom_set);
  if (rc == 0 || rc == 1) return 0;
  if (rc > 3) return rc;
  return DSUP_TRACE(rc);
}

namespace {

// Four values at a time in vector lanes (a lane's compare is the scalar compare), the last alone.
typedef double IndexLanes __attribute__((vector_size(32)));
typedef int64_t IndexLaneMask __attribute__((vector_size(32)));

inline __attribute__((always_inline)) bool all_indices(int64_t n, const double *v, int32_t count) {
  const double top = static_cast<double>(count);
  const IndexLanes zero = IndexLanes{}, tops = IndexLanes{} + top;
  IndexLaneMask outside_lanes = IndexLaneMask{};
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    IndexLanes q;
    std::memcpy(&q, v + i, sizeof q);
    outside_lanes |= ~(q >= zero) | (q >= tops);
  }
  bool outside = false;
  for (int k = 0; k < 4; ++k) outside |= outside_lanes[k] != 0;
  for (; i < n; ++i) outside |= !(v[i] >= 0) | (v[i] >= top);
  return !outside;
}

#if defined(__x86_64__)
__attribute__((target("avx2"), noinline)) bool all_indices_avx2(int64_t n, const double *v, int32_t count) {
  return all_indices(n, v, count);
}
#endif

}  // namespace

bool kel_atom_all_indices(int64_t n, const double *v, int32_t count) {
#if defined(__x86_64__)
  if (kel_cpu_avx2()) return all_indices_avx2(n, v, count);
#endif
  return all_indices(n, v, count);
}
