// The surrogate rule of one candidate input from the node sample: the rule on that input that sends
// the sampled observations to their primary branches as often as possible (weighted).  A nominal
// input gives each category its majority branch; an ordinal or interval input is cut greedily: the
// interval whose best two-branch split gains most is split next, until the rule has as many
// intervals as the primary rule has branches or no split gains.  The agreement (the agreeing
// weight over the weight of every placed observation) is the rule's worth.
#define DSUP_MODULE "sylsurr"
#include <cfloat>
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/tasks/sylsur.h"
#include "syl/tasks/sylsuri.h"

namespace {

constexpr int32_t kUnset = INT32_MIN;
const double kMinGap = std::exp2(-26.5);  // closer values admit no cut between them

enum : int32_t { CUT_START = 1, CUT_END = 2, CUT_FREE = 4 };
enum : int32_t { INT_FREE = 1, INT_CANDIDATE = 2, INT_FIXED = 4, INT_EMPTY = 8 };

struct SylSurrogateCut {
  int32_t flags;
  int64_t position;  // last sorted position left of the cut
  int32_t left_interval, right_interval;
  int32_t left_branch, right_branch;  // from 0
  double left_total, right_total, left_agreeing, right_agreeing;
};

struct SylSurrogateInterval {
  int32_t flags;
  int32_t left_cut, right_cut, candidate;
  int32_t branch;  // from 0
  double total, kept, best;
};

// The values are indexed by sorted position, but weight and branch are indexed by observation:
// position[m] leads from sorted position m to its observation. Using one index for the other would
// pair weights with the wrong values. The arrays come from the task and are only read here.
struct SylSurrogateSampleSearch {
  int32_t b;
  int64_t n;
  double *weight;
  double *values;
  int32_t *branch;
  int64_t *position;
  int32_t level;
  int32_t variable;
  double total_weight;
  int32_t at_datum;
  int32_t categories;
  int32_t pairs;
  int64_t cut_stride, interval_stride;
  int64_t cut_count, interval_count;
  KelContext *pool;
};

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

int64_t r8(int64_t n) { return static_cast<int64_t>(kel731(static_cast<uint64_t>(n))); }

double missing_value() { return dsup_missing(); }

int syl_surr_ordinal_clear_cut(SylSurrogateCut *c) {
  c->flags = CUT_FREE;
  // The marker is copied as bits because position is an integer. Read as one it is negative, so a
  // cleared record points at no sorted position.
  const uint64_t marker = 0xFFE0000000000000ull;
  std::memcpy(&c->position, &marker, sizeof marker);
  c->left_interval = c->right_interval = c->left_branch = c->right_branch = kUnset;
  c->left_total = c->right_total = c->left_agreeing = c->right_agreeing = missing_value();
  return 0;
}

int syl_surr_ordinal_clear_int(SylSurrogateInterval *s) {
  s->flags = INT_FREE;
  s->left_cut = s->right_cut = s->candidate = s->branch = kUnset;
  s->total = s->kept = s->best = missing_value();
  return 0;
}

// Numbers the ordered pairs of different branches, leaving out the diagonal. With b = 3, (0,1) and
// (0,2) are 0 and 1, (1,0) and (1,2) are 2 and 3, (2,0) and (2,1) are 4 and 5. For l == r the
// result would collide with another pair, so callers skip that case.
int32_t pair_index(int32_t b, int32_t l, int32_t r) { return l * (b - 1) + (r < l ? r : r - 1); }

struct Lists {
  SylSurrogateCut *cuts;
  SylSurrogateInterval *ints;
  double *p;
  double *pair;
};

// The first active branch with the largest positive weight, or -1.
int32_t majority(const double *p, int32_t b) {
  int32_t d = -1;
  for (int32_t k = 0; k < b; ++k)
    if (p[k] > 0 && (d < 0 || p[k] > p[d])) d = k;
  return d;
}

}  // namespace

// ----- list set-up ---------------------------------------------------------------------------------
int syl_surr_ordinal_init_list(SylSurrogateSampleSearch *s, SylSurrogateCut *cuts, SylSurrogateInterval *ints) {
  syl_sur_init_list(cuts, s->cut_count, ints, s->interval_count, syl_surr_ordinal_clear_cut,
                    syl_surr_ordinal_clear_int);
  // Interval 0 thus spans sorted positions 0 to n - 1, since an interval begins one past its left
  // cut's position.
  cuts[0].position = -1;
  cuts[1].position = s->n - 1;
  return 0;
}

// The best two-branch split of one interval: 0 with a candidate cut stored; 1 no split improves it.
int syl_surr_ordinal_candidate(SylSurrogateSampleSearch *s, SylSurrogateInterval *in, SylSurrogateCut *cuts,
                               double *p, double *pair) {
  const int32_t b = s->b;
  const int64_t j = cuts[in->left_cut].position + 1, e = cuts[in->right_cut].position;
  for (int32_t k = 0; k < b; ++k) p[k] = 0;
  for (int64_t m = j; m <= e; ++m) {
    const int64_t q = s->position[m];
    p[s->branch[q]] += s->weight[q];
  }
  const int32_t d = majority(p, b);
  if (d < 0) {
    in->flags |= INT_FIXED | INT_EMPTY;
    return 1;
  }
  const double kept = p[d];
  double total = 0;
  for (int32_t k = 0; k < b; ++k) total += p[k];
  // An entry holds the agreeing weight of sending the left side to l and the right side to r at
  // the current boundary. Before the first step everything lies on the right, so the score is
  // p[r]. Pairs with a weightless branch keep -DBL_MAX and cannot win.
  for (int32_t k = 0; k < s->pairs; ++k) pair[k] = -DBL_MAX;
  for (int32_t l = 0; l < b; ++l)
    for (int32_t r = 0; r < b; ++r)
      if (l != r && p[l] > 0 && p[r] > 0) pair[pair_index(b, l, r)] = p[r];
  double best = 0;
  int64_t best_m = -1;
  int32_t best_l = -1, best_r = -1;
  for (int64_t m = j; m < e; ++m) {
    const int64_t q = s->position[m];
    const int32_t h = s->branch[q];
    const double w = s->weight[q];
    const bool gap = s->values[m + 1] - s->values[m] >= kMinGap;
    for (int32_t o = 0; o < b; ++o) {
      if (o == h || !(p[o] > 0)) continue;
      // Moving an observation of branch h to the left raises the pairs with h on the left and
      // lowers those with h on the right; the other pairs keep their scores. A step thus touches
      // only pairs that contain h instead of recounting both sides.
      double &ho = pair[pair_index(b, h, o)], &oh = pair[pair_index(b, o, h)];
      ho += w;
      oh -= w;
      // The scores must move even where no cut may fall, since later positions build on them.
      if (!gap) continue;
      // Unit weights with distinct values and branches 0,0,1,0,1,1 in sorted order start pair
      // (0,1) at 3, and it then runs 4, 5, 4, 5, 4. The strict test keeps the first 5, reached
      // after the second observation, against a kept weight of 3.
      if (ho > best) {
        best = ho;
        best_m = m;
        best_l = h;
        best_r = o;
      }
      if (oh > best) {
        best = oh;
        best_m = m;
        best_l = o;
        best_r = h;
      }
    }
  }
  // There is no tolerance here: a split that only ties the kept weight fixes the interval.
  if (kept >= best) {
    in->flags |= INT_FIXED;
    return 1;
  }
  SylSurrogateCut *cut = syl_sur_candidate_cut(in, cuts, s->cut_count, best_l, best_r, d, total, kept, best);
  if (cut == nullptr) return -388;
  // The sweep keeps only the sum of both sides, so the left side is walked once more to divide it.
  // For branches 0,0,1,0,1,1 the left gets total 2 and agreeing 2, which leaves the right 6 - 2 =
  // 4 and 5 - 2 = 3.
  double left_total = 0, left_agreeing = 0;
  for (int64_t m = j; m <= best_m; ++m) {
    const int64_t q = s->position[m];
    left_total += s->weight[q];
    if (s->branch[q] == best_l) left_agreeing += s->weight[q];
  }
  cut->position = best_m;
  cut->left_total = left_total;
  cut->right_total = total - left_total;
  cut->left_agreeing = left_agreeing;
  cut->right_agreeing = best - left_agreeing;
  return 0;
}

// Relies on equal values standing next to each other: each run of equal values is one category,
// whose weights per branch are summed in p. Returns 1 when fewer than two categories have weight
// or when the stored ones share one branch.
int syl_surr_nominal(KelContext *ctx, SylSurrogateSampleSearch *s, KelRule *rule) {
  const int32_t b = s->b;
  if (b <= 0 || s->categories < 1) return DSUP_RAISE(388);
  SylSurScratch scratch{ctx};
  auto *p = static_cast<double *>(scratch.take(8 * int64_t{b}));
  auto *value = p != nullptr ? static_cast<int32_t *>(scratch.take(4 * int64_t{s->categories})) : nullptr;
  auto *to = value != nullptr ? static_cast<int32_t *>(scratch.take(4 * int64_t{s->categories})) : nullptr;
  if (to == nullptr) return -374;
  if (s->n < 1) return 1;
  int32_t stored = 0;
  double agreeing = 0;
  for (int64_t j = 0; j < s->n;) {
    int64_t e = j;
    for (int32_t k = 0; k < b; ++k) p[k] = 0;
    for (; e < s->n && s->values[e] == s->values[j]; ++e) {
      const int64_t q = s->position[e];
      p[s->branch[q]] += s->weight[q];
    }
    const int32_t d = majority(p, b);
    // Both arrays hold s->categories entries; a run beyond that is neither stored nor counted as
    // agreeing.
    if (d >= 0 && stored < s->categories) {
      value[stored] = static_cast<int32_t>(s->values[j]);
      to[stored] = d;
      ++stored;
      agreeing += p[d];
    }
    j = e;
  }
  bool one_branch = true;
  for (int32_t k = 1; k < stored; ++k) one_branch = one_branch && to[k] == to[0];
  if (stored < 2 || one_branch) return 1;
  const double agreement = s->total_weight > 0 ? std::fmin(1.0, agreeing / s->total_weight) : 0;
  int rc = kel114(rule, s->variable, b);
  for (int32_t k = 0; rc == 0 && k < stored; ++k) rc = kel115(rule, to[k] + 1, value[k]);
  if (rc == 0) rc = kel116(rule);
  if (rc == 0) rc = kel125(rule, agreement);
  if (rc != 0) return traced(rc);
  return traced(syl193(ctx));
}

int syl_surr_ordinal(KelContext *ctx, SylSurrogateSampleSearch *s, KelRule *rule) {
  const int32_t b = s->b;
  if (s->level == KEL_RULE_INTERVAL) {
    int32_t own = 0;
    const int rc = kel67a(ctx->variable_set, s->variable, &own);
    // The input's own setting wins, and code 1 turns to the tree's flags. An ordinal input skips
    // this block, so at_datum stays unset and its cuts go through kel121.
    if (rc == 0) {
      s->at_datum = own;
    } else if (rc == 1) {
      KelTgen *g = nullptr;
      const int r = kel550(ctx->tgen, &g);
      if (r != 0) return traced(r);
      s->at_datum = (g->flag_word2 & 0x2) ? 1 : (g->flag_word2 & 0x4) ? 0 : kUnset;
    } else {
      return traced(rc);
    }
  }
  if (b <= 0 || s->pairs <= 0 || s->cut_count <= 0 || s->interval_count <= 0) return DSUP_RAISE(388);
  SylSurScratch scratch{ctx};
  auto *p = static_cast<double *>(scratch.take(8 * int64_t{b}));
  auto *pair = p != nullptr ? static_cast<double *>(scratch.take(8 * int64_t{s->pairs})) : nullptr;
  auto *cuts =
      pair != nullptr ? static_cast<SylSurrogateCut *>(scratch.take(s->cut_count * s->cut_stride)) : nullptr;
  auto *ints = cuts != nullptr
                   ? static_cast<SylSurrogateInterval *>(scratch.take(s->interval_count * s->interval_stride))
                   : nullptr;
  if (ints == nullptr) return -374;
  syl_surr_ordinal_init_list(s, cuts, ints);
  int rc = syl_surr_ordinal_candidate(s, &ints[0], cuts, p, pair);
  if (rc != 0) return rc == 1 ? 1 : traced(rc);
  if (b <= 1) return 1;
  int32_t splits = 1;
  rc = syl_sur_split(
      ints, s->interval_count, cuts, b,
      [&](SylSurrogateInterval *in) { return syl_surr_ordinal_candidate(s, in, cuts, p, pair); },
      syl_surr_ordinal_clear_int, &splits);
  if (rc != 0) return traced(rc);
  if (splits == 1) return 1;
  rc = syl_sur_write_cuts(rule, s->variable, ints, s->interval_count, cuts, 0, s->total_weight,
                          [&](const SylSurrogateCut &c, int32_t branch) {
                            // The cut's position is a sorted position, which is how values is
                            // indexed. Entry q + 1 exists because a candidate is never placed at
                            // the last position of its interval.
                            const int64_t q = c.position;
                            const double v = s->values[q], next = s->values[q + 1];
                            // Interval values 3 and 5 are cut at 4. For an ordinal input the cut
                            // lies one above the left value: after 2 it is 3, so under "<" the
                            // value 2 goes left and 3 or more goes right.
                            const double at = s->level == KEL_RULE_INTERVAL ? (v + next) * 0.5 : v + 1.0;
                            return s->at_datum == 1 ? kel12c(rule, at, next, branch) : kel121(rule, at, branch);
                          });
  if (rc != 0) return traced(rc);
  return traced(syl193(ctx));
}

// The begin task supplies the branch count and the total weight, the sample task the input and its
// arrays. Code 1 from syl365 is passed on as "no rule", before a rule slot is reserved.
int syl_surr_init_struct(SylSurrogateSampleSearch *s, SylSurrogateSampleTask *task) {
  SylSurrogateBeginTask *begin = nullptr;
  int rc = syl367(task, &begin);
  if (rc == 0) rc = syl346(begin, nullptr, nullptr, nullptr, &s->b, nullptr, &s->total_weight);
  if (rc == 0) rc = syl366(task, nullptr, &s->variable, &s->level);
  if (rc != 0) return traced(rc);
  rc = syl365(task, &s->n, &s->values, &s->position, &s->weight, &s->branch, &s->categories);
  if (rc != 0) return rc == 1 ? 1 : traced(rc);
  s->pairs = s->b * (s->b - 1);
  s->cut_count = 2 * int64_t{s->b} + 2;
  s->interval_count = int64_t{s->b} + 2;
  s->cut_stride = r8(sizeof(SylSurrogateCut));
  s->interval_stride = r8(sizeof(SylSurrogateInterval));
  s->at_datum = kUnset;
  return 0;
}

int syl251(KelContext *ctx, SylSurrogateSampleTask *task, KelMemr *memory, void *, int32_t) {
  if (syl_tsux_get_ptr(task) == nullptr) return DSUP_RAISE(390);
  SylSurrogateSampleSearch s{};
  s.pool = ctx;
  int rc = syl_surr_init_struct(&s, task);
  if (rc != 0) return rc;
  return syl_sur_offer(ctx, memory, s.level, s.categories, [&](KelRule *rule) {
    return s.level == KEL_RULE_NOMINAL ? syl_surr_nominal(ctx, &s, rule) : syl_surr_ordinal(ctx, &s, rule);
  });
}

int syl250(KelContext *ctx, int64_t *bytes) {
  return syl_sur_pool_bytes(ctx, r8(sizeof(SylSurrogateCut)), r8(sizeof(SylSurrogateInterval)), bytes);
}

// Adds up the per-branch weights, the category arrays (two of 4 bytes per entry, hence 8 * c), the
// pair scores, 2b + 2 cut records and b + 2 interval records. With b = 2 and c = 0 that is 16 + 16
// bytes plus 6 cut and 4 interval strides. The record counts must follow those set in the init
// functions. On an error the result stays 0.
int syl_sur_pool_bytes(KelContext *ctx, int64_t cut_stride, int64_t interval_stride, int64_t *bytes) {
  *bytes = 0;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return traced(rc);
  // The search's branch count is at most the largest number of branches a rule may have.
  const int64_t B = g->maximum_branches;
  const int64_t b = B >= 1 && B <= 100 ? B : 100;
  int32_t c = 0;
  rc = kel661(ctx->variable_set, nullptr, nullptr, &c, nullptr, nullptr, nullptr, nullptr);
  if (rc < 0 || rc > 1) return traced(rc);
  *bytes = 8 * b + (c >= 1 ? 8 * int64_t{c} + 8 * (b + 1) : 0) + 8 * b * (b - 1) + (2 * b + 2) * cut_stride +
           (b + 2) * interval_stride;
  return 0;
}
