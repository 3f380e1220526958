// Blending of two sequences of the builder's stack into the best subtree of every size, and the
// assessment of every subtree of a built cladogram: running sums of node values, the ranking
// area, or the largest leaf value.
#define DSUP_MODULE "kelseql"
#include <cmath>
#include <cstring>

#include "kel/assess/kelgood.h"
#include "kel/assess/kelseq.h"
#include "kel/assess/kelwork.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

// A candidate must beat the rate already held by more than this relative margin, so sums that
// differ only by rounding do not displace an earlier choice. With 0.5 held, 0.5 + 1e-14 is turned
// down, because 0.5 * 2^-45 is about 1.4e-14.
constexpr double RATE_FACTOR = 1.0000000000000284;  // 1 + 2^-45
// A node never carries both bits: flag_forward clears the opposite bit instead of setting a second
// one. No bit at all means no net change.
constexpr int32_t ADD = 0x4, REMOVE = 0x8;
constexpr uint32_t TROV_VALID_STATS = 0x1000;

// ----- blending ---------------------------------------------------------------------------------------

// The stretch that a marking walked: forward [from, to) or backward from `to` - 1 down to `from`.
struct Stretch {
  int64_t from = 0, to = 0;
  bool backward = false;
  int64_t position = 0;  // where the iterator stands after the walk
  // Leaf count at `position`. kel_seql_blend_create copies both into the iterator, so the two must
  // always describe the same place.
  int32_t leaves = 0;
};

// Folds one signed entry into the net change of a walk. A node that enters and leaves within one
// walk cancels out: entries 3 and then -3 set ADD and clear it again, and node 3 is not written.
void flag_forward(int32_t *flags, int32_t e) {
  int32_t &f = flags[(e > 0 ? e : -e) - 1];
  if (e > 0) {
    if (f & REMOVE) f &= ~REMOVE;
    else f |= ADD;
  } else {
    if (f & ADD) f &= ~ADD;
    else f |= REMOVE;
  }
}

// Walking back undoes an entry: what the sequence added goes away and what it removed returns,
// hence the flipped sign.
void flag_backward(int32_t *flags, int32_t e) { flag_forward(flags, -e); }

// Marks the leaf-set difference between the iterator's subtree and the subtree with `target`
// leaves; the iterator does not move.
Stretch kel_seql_blend_flag(const KelCladoIterator &it, const int32_t *c, int64_t start, int32_t target,
                            int32_t *flags) {
  Stretch s;
  int64_t p = it.position;
  int32_t count = it.leaves;
  if (count < target) {
    s.from = p;
    while (count < target) {
      // Between walks the position rests on the separator that closes the current subtree, so it
      // is stepped over before the next group is read. A zero here ends the sequence, and the walk
      // stops short of the target.
      if (c[p] == KEL_CLADO_SEPARATOR) ++p;
      if (c[p] == 0) break;
      while (c[p] != KEL_CLADO_SEPARATOR && c[p] != 0) {
        count += c[p] > 0 ? 1 : -1;
        flag_forward(flags, c[p]);
        ++p;
      }
    }
    s.to = s.position = p;
  } else if (count > target) {
    s.backward = true;
    s.to = p;
    // Groups are undone whole, so the target is tested only between them. In 1 | -1 2 3 | -3 4 5
    // 0, with | as separator, going from 3 leaves to 2 undoes 5, 4 and -3 with counts 2, 1, 2:
    // nodes 5 and 4 are marked for removal, 3 for return.
    while (count > target) {
      int64_t k = p - 1;
      while (k >= start && c[k] != KEL_CLADO_SEPARATOR) {
        count += c[k] > 0 ? -1 : 1;
        flag_backward(flags, c[k]);
        --k;
      }
      s.from = k + 1;
      // The first group had no separator in front of it, so everything is undone and the iterator
      // goes back to the start of the sequence.
      if (k < start) {
        p = start;
        break;
      }
      p = k;
    }
    s.position = p;
  } else {
    s.from = s.to = s.position = p;
  }
  s.leaves = count;
  return s;
}

// Writes the nodes of a stretch that carry `bit` (negated for removals) at the write position,
// in the order of the walk, and clears the bit.
int write_marked(KelSubtreeSequenceBuilder *b, const Stretch &s, int32_t *flags, int32_t bit, int64_t *q) {
  // Clearing the bit lets a node that occurs twice in the stretch come out once, and leaves the
  // flags empty for the next size when both bits have been written. The cladogram is read through
  // the builder at each step, since kel_seql_put writes to that builder meanwhile.
  auto one = [&](int64_t k) -> int {
    int32_t e = b->cladogram[k];
    if (e == KEL_CLADO_SEPARATOR || e == 0) return 0;
    int32_t i = e > 0 ? e : -e;
    if (!(flags[i - 1] & bit)) return 0;
    flags[i - 1] &= ~bit;
    int rc = kel_seql_put(b, (*q)++, bit == REMOVE ? -i : i);
    return rc;
  };
  if (!s.backward) {
    for (int64_t k = s.from; k < s.to; ++k)
      if (int rc = one(k); rc != 0) return rc;
  } else {
    for (int64_t k = s.to - 1; k >= s.from; --k)
      if (int rc = one(k); rc != 0) return rc;
  }
  return 0;
}

// Leaves the iterator where it is, because the additions of the same stretch are still to be
// written.
int kel_seql_blend_delete(KelSubtreeSequenceBuilder *b, const Stretch &s, int32_t *flags, int64_t *q) {
  return write_marked(b, s, flags, REMOVE, q);
}

// Completes a step: only here does the iterator move to the end of the stretch. A second marking
// before this call would start from the old position.
int kel_seql_blend_create(KelSubtreeSequenceBuilder *b, KelCladoIterator *it, const Stretch &s, int32_t *flags,
                          int64_t *q) {
  int rc = write_marked(b, s, flags, ADD, q);
  it->position = s.position;
  it->leaves = s.leaves;
  return rc;
}

// The subtrees of a sequence from its start: leaf count, value sum and weight sum of each.
int32_t walk_sequence(const KelSubtreeSequenceBuilder *b, int64_t start, int32_t *leaves, double *values,
                      double *weights) {
  const int32_t *c = b->cladogram;
  int64_t p = start;
  // kel_seql_blend starts its sequences with a separator; counting it would record an empty
  // subtree in front of the first one.
  if (c[p] == KEL_CLADO_SEPARATOR) ++p;
  int32_t count = 0, n = 0;
  double v = 0, w = 0;
  for (;; ++p) {
    int32_t e = c[p];
    // Each group lists only the changes against the subtree before it, so the sums are recorded
    // and carried on without a reset. For 1 | -1 2 3 0 the leaf counts are 1 and 2.
    if (e == KEL_CLADO_SEPARATOR || e == 0) {
      leaves[n] = count;
      values[n] = v;
      weights[n] = w;
      ++n;
      if (e == 0) return n;
      continue;
    }
    const size_t i = static_cast<size_t>((e > 0 ? e : -e) - 1);
    const double sign = e > 0 ? 1 : -1;
    count += e > 0 ? 1 : -1;
    v += sign * b->node_values[i];
    w += sign * b->node_weights[i];
  }
}

// An empty entry accepts the first candidate. After that the earlier one wins near ties, so the
// order of the loops in kel_seql_blend decides between equal rates.
bool better(double rate, double best) { return wzmis(best) || rate > best * RATE_FACTOR; }

}  // namespace

// Replaces the top two sequences, A below B, by one that holds the best subtree of each reachable
// leaf count. Mode 0 joins a subtree of A with one of B, mode 2 takes a subtree of either alone,
// and mode 1 lets both kinds compete. The choice is made first on sums alone; the nodes are then
// written as differences between one winner and the next.
int kel_seql_blend(KelSubtreeSequenceBuilder *b, int32_t mode) {
  const int32_t n = b->node_count;
  int32_t *c = b->cladogram;
  const int64_t end_b = b->clado_top - 1;
  if (end_b < 1 || c[end_b] != 0) return DSUP_RAISE(387);
  int64_t k = end_b - 1;
  while (k >= 0 && c[k] != 0) --k;
  if (k < 0) return DSUP_RAISE(387);
  // The zero that closes A is also the border to B. A itself begins after the zero before it, or
  // at position 0 if there is none.
  const int64_t start_b = k + 1, end_a = k;
  k = end_a - 1;
  while (k >= 0 && c[k] != 0) --k;
  const int64_t start_a = k + 1;
  int rc = kel_seql_debug_blend(start_a, end_b, c, n);
  if (rc != 0) return rc;

  // The scratch areas are cut into blocks of n entries. share[k] is the number of leaves that A
  // gives to the best subtree of k leaves; B gives the other k - share[k].
  int32_t *leaves_a = b->index_scratch, *leaves_b = b->index_scratch + n, *share = b->index_scratch + 2 * n;
  double *values_a = b->value_scratch, *values_b = b->value_scratch + n;
  double *weights_a = b->value_scratch + 2 * n, *weights_b = b->value_scratch + 3 * n;
  double *best = b->value_scratch + 4 * n;
  const int32_t na = walk_sequence(b, start_a, leaves_a, values_a, weights_a);
  const int32_t nb = walk_sequence(b, start_b, leaves_b, values_b, weights_b);
  const int32_t kmax = leaves_a[na - 1] + leaves_b[nb - 1];
  // best and share are indexed by leaf count inside blocks of n entries, so a total of n would
  // already reach past the block.
  if (kmax >= n) return DSUP_RAISE(387);
  for (int32_t j = 0; j <= kmax; ++j) best[j] = dsup_missing();
  if (mode == 1 || mode == 2) {
    for (int32_t i = 0; i < na; ++i) {
      if (!(weights_a[i] > 0)) continue;
      best[leaves_a[i]] = values_a[i] / weights_a[i];
      share[leaves_a[i]] = leaves_a[i];
    }
    for (int32_t j = 0; j < nb; ++j) {
      if (!(weights_b[j] > 0)) continue;
      double rate = values_b[j] / weights_b[j];
      if (better(rate, best[leaves_b[j]])) {
        best[leaves_b[j]] = rate;
        // Share 0 means that the subtree comes from B alone.
        share[leaves_b[j]] = 0;
      }
    }
  }
  if (mode == 0 || mode == 1) {
    for (int32_t i = 0; i < na; ++i) {
      for (int32_t j = 0; j < nb; ++j) {
        const int32_t kk = leaves_a[i] + leaves_b[j];
        const double w = weights_a[i] + weights_b[j];
        // A pair is rated by pooled value over pooled weight, not by the mean of two rates. If A
        // has 3/10 with 1 leaf and 4/10 with 2, and B has 6/20 and 9/20, then for 3 leaves 1 + 2
        // gives 12/30 and 2 + 1 gives 10/30, so share[3] is 1.
        const double rate = w > 0 ? (values_a[i] + values_b[j]) / w : b->rate_ceiling / b->total_weight;
        if (better(rate, best[kk])) {
          best[kk] = rate;
          share[kk] = leaves_a[i];
        }
      }
    }
  }
  const int32_t first_a = leaves_a[0], first_b = leaves_b[0];
  // In mode 0 both sequences contribute, so the smallest blend joins both first subtrees.
  // Otherwise one of them alone can be the start.
  const int32_t k0 = mode == 0 ? first_a + first_b : (first_a < first_b ? first_a : first_b);
  if (wzmis(best[k0])) {
    best[k0] = 0;
    share[k0] = first_a;
  }
  int32_t *flags_a = leaves_a, *flags_b = leaves_b;
  // The two blocks of leaf counts become the flags, so first_a, first_b and kmax had to be read
  // before this point; share lies in the third block and survives. Separate flags for A and B keep
  // a change in one from cancelling a change in the other.
  std::memset(flags_a, 0, static_cast<size_t>(2 * n) * 4);
  KelCladoIterator it_a{start_a, 0, 0, 0}, it_b{start_b, 0, 0, 0};

  // The result is written above the top of the stack, because A and B are read until the last size
  // is done.
  int64_t q = b->clado_top;
  const int64_t q0 = q;
  // The first subtree: the additions of A, then of B.
  Stretch sa = kel_seql_blend_flag(it_a, b->cladogram, start_a, share[k0], flags_a);
  Stretch sb = kel_seql_blend_flag(it_b, b->cladogram, start_b, k0 - share[k0], flags_b);
  if ((rc = kel_seql_put(b, q++, KEL_CLADO_SEPARATOR)) != 0) return rc;
  // No removals are written here: the iterators start with nothing applied, so a node removed on
  // the way was added on the way too and has cancelled out.
  if ((rc = kel_seql_blend_create(b, &it_a, sa, flags_a, &q)) != 0) return rc;
  if ((rc = kel_seql_blend_create(b, &it_b, sb, flags_b, &q)) != 0) return rc;
  for (int32_t kk = k0 + 1; kk <= kmax; ++kk) {
    // No candidate has this many leaves. The iterators stay put, and the next group holds the
    // whole difference from the last size written.
    if (wzmis(best[kk])) continue;
    if ((rc = kel_seql_put(b, q++, KEL_CLADO_SEPARATOR)) != 0) return rc;
    const int32_t s = share[kk];
    sa = kel_seql_blend_flag(it_a, b->cladogram, start_a, s, flags_a);
    sb = kel_seql_blend_flag(it_b, b->cladogram, start_b, kk - s, flags_b);
    // Removals go out ahead of additions, so a reader that applies the entries in order drops old
    // leaves before it takes new ones.
    if ((rc = kel_seql_blend_delete(b, sa, flags_a, &q)) != 0) return rc;
    if ((rc = kel_seql_blend_delete(b, sb, flags_b, &q)) != 0) return rc;
    if ((rc = kel_seql_blend_create(b, &it_a, sa, flags_a, &q)) != 0) return rc;
    if ((rc = kel_seql_blend_create(b, &it_b, sb, flags_b, &q)) != 0) return rc;
  }
  // The new sequence takes the place of the two.
  const int64_t length = q - q0;
  // The result can be longer than the room A and B took, in which case source and target overlap;
  // memcpy would not do here.
  std::memmove(b->cladogram + start_a, b->cladogram + q0, static_cast<size_t>(length) * 4);
  b->cladogram[start_a + length] = 0;
  b->clado_top = start_a + length + 1;
  return 0;
}

// ----- statistics of the subtrees ----------------------------------------------------------------------

namespace {

struct Held {
  KelSubtreeSequence *seq = nullptr;
  KelSubtreeSequenceBuilder *builder = nullptr;
  KelTgen *g = nullptr;
  // Number of rows that leaves, train and valid have room for.
  int32_t rows = 0;
  int32_t *leaves = nullptr;
  double *train = nullptr, *valid = nullptr;
};

// Collects what the assessments need from the tree. A positive code from a slot lookup becomes an
// error here, 390 for the sequence and 387 for the other slot, so callers only have to test for
// nonzero.
int held(KelTree *t, Held *h) {
  void *cap = nullptr;
  int rc = kel183(t, KEL_SLOT_SEQUENCE, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_RAISE(390);
  h->seq = static_cast<KelSubtreeSequence *>(cap);
  rc = kel588(h->seq, &h->rows, &h->leaves, &h->train, nullptr, &h->valid, nullptr, &h->builder);
  if (rc != 0) return DSUP_TRACE(rc);
  if (kel_seql_get_ptr(h->builder) == nullptr) return DSUP_RAISE(390);
  if ((rc = kel183(t, KEL_SLOT_TGEN, &cap)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(387);
  return KEL_PASS(kel550(static_cast<KelTgen *>(cap), &h->g));
}

double stat_at(const double *a, int32_t count, int32_t slot) {
  return a != nullptr && slot >= 0 && slot < count ? a[slot] : dsup_missing();
}

// One node's count, weight and value for the ordinary statistic.
int kel_seql_ngen_value(KelTree *t, int32_t id, int32_t use_validation, int32_t slot, int32_t decision,
                        double *count, double *weight, double *value) {
  KelNgen *x = nullptr;
  int rc = kel_tgen_node(t, id, -1, nullptr, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  double c, w, v;
  if (x->ngen_flags & KEL_GOOD_NO_OBS) {
    c = w = v = 0;
  } else if (!use_validation) {
    c = x->train_count;
    w = x->train_weight;
    v = stat_at(x->train_stats, x->stat_slot_count, slot);
    // Under a decision measure the statistic is multiplied by the weight so that it can be summed
    // over leaves: 0.8 at weight 50 counts 40. The function ordinary divides by the pooled weight
    // again.
    if (decision && !wzmis(c) && c > 0) v *= w;
  } else {
    c = x->valid_count;
    w = x->valid_weight;
    if (wzmis(w) || !(w > 0)) {
      v = dsup_missing();
    } else {
      v = stat_at(x->valid_stats, x->stat_slot_count, slot);
      if (decision) v *= w;
    }
  }
  *count = c;
  *weight = w;
  *value = v;
  return 0;
}

// Levels out rounding noise between neighbouring subtrees. Values are replaced in place, so each
// one is compared with the first value of its run and small steps cannot add up to a drift. Zeros
// are left out on both sides.
void smooth(double *values, int32_t n) {
  uint64_t bits = 0x3D30000000000002ull;
  double eps;
  std::memcpy(&eps, &bits, sizeof eps);
  for (int32_t i = 1; i < n; ++i) {
    if (values[i - 1] != 0 && values[i] != 0 && std::fabs(values[i - 1] - values[i]) < eps * std::fabs(values[i]))
      values[i] = values[i - 1];
  }
}

// Keeps a running weight m and value u, changed by each entry of the cladogram, and turns them
// into a row's value when the row ends. The cost therefore follows the number of entries, not the
// size of each subtree.
int ordinary(KelTree *t, const Held &h, int32_t use_validation, double *values) {
  int32_t slot = 0;
  int rc = kel314(h.g, &slot);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t d = h.builder->decision_measure;
  const int32_t *c = h.builder->cladogram;
  double count = 0, w = 0, v = 0;
  if ((rc = kel_seql_ngen_value(t, c[0], use_validation, slot, d, &count, &w, &v)) != 0) return rc;
  if (wzmis(w) || !(w > 0)) {
    values[0] = 0;
  } else {
    values[0] = d ? v / w : v;
  }
  double m = wzmis(w) ? 0 : w, u = wzmis(v) ? 0 : v;
  // A subtree of an option tree that keeps several options of a node holds each option's leaves,
  // and so the node's rows once per option: its sum of leaf values is scaled back to the root's
  // weight (the weighted mean over the options kept, the rate the blending compares).  Leaves that
  // hold each row once keep the plain sum.
  const bool options = h.g->model_kind == KEL_KIND_OPTION_TREE;
  const double root = m;
  const auto value_of = [&]() {
    if (!(m > 0)) return 0.0;
    if (d) return u / m;
    // With root weight 100 and two options kept, m is 200 and a sum u of 150 is reported as 75.
    // The small tolerance keeps rounding in m from triggering the scaling.
    return options && root > 0 && m > root * (1 + 1e-9) ? u * (root / m) : u;
  };
  int32_t row = 0;
  for (int64_t k = 1; c[k] != 0; ++k) {
    if (c[k] == KEL_CLADO_SEPARATOR) {
      // Row 0 was set from the root above, so the first separator only opens row 1.
      if (row > 0) values[row] = value_of();
      ++row;
      continue;
    }
    const int32_t e = c[k];
    if ((rc = kel_seql_ngen_value(t, e > 0 ? e : -e, use_validation, slot, d, &count, &w, &v)) != 0) return rc;
    // A node without a usable value adds nothing to either sum. If this loop skipped it when it
    // was added, it skips it again when it is removed, so the sums stay paired.
    if (wzmis(count) || (count > 0 && wzmis(v))) count = w = 0;
    if (count == 0) continue;
    if (e > 0) {
      m += w;
      u += v;
    } else {
      m -= w;
      u -= v;
    }
  }
  if (row > 0) values[row] = value_of();
  return 0;
}

// A leaf of the ranking-area list.
struct AreaLeaf {
  // key orders the leaves and is the training statistic; rate is what the area is measured on and
  // may come from validation. Validation rates are thus ranked in the order that training gave.
  double key, rate, weight;
  int32_t id;
};

int area_leaf(KelTree *t, int32_t id, int32_t slot, bool valid, bool adjusted, AreaLeaf *a) {
  KelNgen *x = nullptr;
  int rc = kel_tgen_node(t, id, -1, nullptr, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  a->id = id;
  a->key = stat_at(x->train_stats, x->stat_slot_count, slot);
  a->rate = valid ? stat_at(x->valid_stats, x->stat_slot_count, slot) : a->key;
  a->weight = valid ? (adjusted ? x->valid_weight : x->valid_count) : (adjusted ? x->train_weight : x->train_count);
  if (a->weight == 0) a->key = a->rate = 0;
  return 0;
}

// Keeps the leaves of the current subtree sorted by falling key and updates that list from one
// subtree to the next, instead of sorting anew. h.leaves must already be filled, as kel888 does,
// because kel882 is given the leaf counts of both subtrees.
int kel_seql_stats_auc(KelTree *t, const Held &h, int32_t measure, int32_t use_validation, int32_t adjusted,
                       double *values) {
  int32_t slot = 0;
  int rc = kel315(h.g, measure, adjusted, &slot);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  if ((rc = kel198(t, &v)) != 0) return DSUP_TRACE(rc);
  // Without validation statistics in the overview the training figures are used, even if
  // validation was asked for.
  const bool valid = use_validation != 0 && (v->overview_flags & TROV_VALID_STATS);
  KelWork<AreaLeaf> list;
  KelWork<double> weights, rates;
  if ((rc = KEL_WORK_TAKE(list, v->leaf_count)) != 0 || (rc = KEL_WORK_TAKE(weights, v->leaf_count)) != 0 ||
      (rc = KEL_WORK_TAKE(rates, v->leaf_count)) != 0)
    return rc;
  int64_t n = 1;
  if ((rc = area_leaf(t, h.builder->cladogram[0], slot, valid, adjusted != 0, &list[0])) != 0) return rc;
  // Half of rate times squared weight is the yardstick for the areas: rate 0.3 at weight 100 gives
  // 1500, and a later area of 2100 becomes 1.4. The root measured against itself is the 1 of row
  // 0.
  const double z = std::fabs(list[0].rate * list[0].weight * list[0].weight * 0.5);
  values[0] = 1;
  for (int32_t r = 1; r < h.builder->subtree_count; ++r) {
    int32_t e = 0;
    rc = kel882(h.builder, h.leaves[r - 1], h.leaves[r], &e);
    while (rc == 0) {
      if (e > 0) {
        AreaLeaf a;
        if ((rc = area_leaf(t, e, slot, valid, adjusted != 0, &a)) != 0) return rc;
        if (n >= list.size) return DSUP_RAISE(387);
        int64_t at = n;
        // Shifts leaves with a smaller key down by one; a new leaf goes behind those with an equal
        // key.
        while (at > 0 && !(list[at - 1].key >= a.key)) {
          list[at] = list[at - 1];
          --at;
        }
        list[at] = a;
        ++n;
      } else if (e < 0) {
        int64_t at = 0;
        while (at < n && list[at].id != -e) ++at;
        if (at < n) {
          // Closing the gap by shifting keeps the list sorted, which the next insertion relies on.
          for (; at + 1 < n; ++at) list[at] = list[at + 1];
          --n;
        }
      }
      rc = kel883(h.builder, &e);
    }
    if (rc < 0) return DSUP_TRACE(rc);
    for (int64_t i = 0; i < n; ++i) {
      weights[i] = list[i].weight;
      rates[i] = list[i].rate;
    }
    double area = 0;
    rc = kel07b(static_cast<int32_t>(n), weights.at, rates.at, &area, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    // A root without weight or rate leaves nothing to measure the areas against.
    values[r] = rc == 1 || !(z > 0) ? dsup_missing() : area / z;
  }
  return 0;
}

// Keeps the leaves in unordered arrays, as only the largest value is wanted. Removed leaves are
// first marked and then cleared out once per subtree; until then they still take up room.
int kel_seql_stats_maxrsse(KelTree *t, const Held &h, int32_t adjusted, double *train, double *valid) {
  const int32_t slot = adjusted ? 7 : 0;
  const int32_t n = h.builder->node_count;
  KelWork<int32_t> ids;
  KelWork<uint8_t> gone;
  KelWork<double> tv, vv;
  int rc;
  if ((rc = KEL_WORK_TAKE(ids, n)) != 0 || (rc = KEL_WORK_TAKE(gone, n)) != 0 ||
      (rc = KEL_WORK_TAKE(tv, n)) != 0 || (rc = KEL_WORK_TAKE(vv, n)) != 0)
    return rc;
  int64_t size = 0;
  auto append = [&](int32_t id) -> int {
    KelNgen *x = nullptr;
    int r = kel_tgen_node(t, id, -1, nullptr, &x);
    if (r != 0) return DSUP_TRACE(r);
    if (size >= n) return DSUP_RAISE(387);
    ids[size] = id;
    // The slot may carry the mark of a leaf that stood here earlier.
    gone[size] = 0;
    tv[size] = stat_at(x->train_stats, x->stat_slot_count, slot);
    vv[size] = stat_at(x->valid_stats, x->stat_slot_count, slot);
    ++size;
    return 0;
  };
  auto fill = [&](int32_t r) {
    // A subtree whose leaves all lack the statistic reports -1.
    double bt = -1, bv = -1;
    for (int64_t i = 0; i < size; ++i) {
      if (!wzmis(tv[i]) && tv[i] > bt) bt = tv[i];
      if (!wzmis(vv[i]) && vv[i] > bv) bv = vv[i];
    }
    if (train != nullptr) train[r] = bt;
    if (valid != nullptr) valid[r] = bv;
  };
  if ((rc = append(h.builder->cladogram[0])) != 0) return rc;
  fill(0);
  for (int32_t r = 1; r < h.builder->subtree_count; ++r) {
    int32_t e = 0;
    rc = kel882(h.builder, h.leaves[r - 1], h.leaves[r], &e);
    while (rc == 0) {
      if (e > 0) {
        if ((rc = append(e)) != 0) return rc;
      } else if (e < 0) {
        for (int64_t i = 0; i < size; ++i)
          if (ids[i] == -e) gone[i] = 1;
      }
      rc = kel883(h.builder, &e);
    }
    if (rc < 0) return DSUP_TRACE(rc);
    // Marked leaves at the end are cut off, then the last live leaf fills the hole. With 5 6 7 8
    // and 5 and 8 marked, 8 is cut off and 7 moves to the front, leaving 7 6.
    for (int64_t k = 0; k < size; ++k) {
      if (!gone[k]) continue;
      while (size > 0 && gone[size - 1]) --size;
      if (k < size) {
        ids[k] = ids[size - 1];
        tv[k] = tv[size - 1];
        vv[k] = vv[size - 1];
        gone[k] = 0;
        --size;
      }
    }
    fill(r);
  }
  return 0;
}

}  // namespace

int kel887(KelTree *t, int32_t measure, int32_t use_validation, int32_t rows, double *values) {
  Held h;
  int rc = held(t, &h);
  if (rc != 0) return rc;
  const int32_t n = h.builder->subtree_count;
  if (n > rows || values == nullptr) return DSUP_RAISE(388);
  // split_mode is tested first, so it takes the ranking area even when the measure is 9.
  if (h.builder->split_mode) {
    rc = kel_seql_stats_auc(t, h, measure, use_validation, h.builder->adjusted_statistics, values);
  } else if (measure == 9) {
    rc = kel_seql_stats_maxrsse(t, h, h.builder->adjusted_statistics, use_validation ? nullptr : values,
                                use_validation ? values : nullptr);
  } else {
    rc = ordinary(t, h, use_validation, values);
  }
  if (rc != 0) return rc;
  smooth(values, n);
  return 0;
}

// Fills the leaf count of each row and then the training values. The order matters: the area and
// the largest leaf value read h.leaves while they are computed. The cladogram 1 | -1 2 3 | -3 4 5
// 0 gives the counts 1, 2, 3.
int kel888(KelTree *t) {
  Held h;
  int rc = held(t, &h);
  if (rc != 0) return rc;
  const int32_t *c = h.builder->cladogram;
  int32_t count = 0, row = 0;
  for (int64_t k = 0;; ++k) {
    const int32_t e = c[k];
    if (e == KEL_CLADO_SEPARATOR || e == 0) {
      if (row >= h.rows) return DSUP_RAISE(388);
      h.leaves[row++] = count;
      if (e == 0) break;
      continue;
    }
    count += e > 0 ? 1 : -1;
  }
  const KelSubtreeSequenceBuilder *b = h.builder;
  if ((rc = kel887(t, b->measure, 0, h.rows, h.train)) != 0) return rc;
  return KEL_PASS(kel583(h.seq, b->subtree_count, b->measure, b->smaller_better, b->use_validation,
                         b->adjusted_statistics));
}

// Relies on the leaf counts that kel888 left in the sequence and does not compute them again.
int kel889(KelTree *t) {
  Held h;
  int rc = held(t, &h);
  if (rc != 0) return rc;
  if ((rc = kel887(t, h.builder->measure, 1, h.rows, h.valid)) != 0) return rc;
  return KEL_PASS(kel586(h.seq, h.builder->validation_kind));
}
