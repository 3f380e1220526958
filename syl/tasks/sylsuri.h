// Helpers shared by the two surrogate searches.
#pragma once

#include <cstdint>

#include "dsup/cond.h"
#include "kel/kel.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "syl/engine/sylengine.h"

// Pass-pool arrays taken by one search step, given back together (last first) on every path.
struct SylSurScratch {
  KelContext *ctx;
  void *blocks[6] = {};
  int count = 0;
  void *take(int64_t bytes) {
    void *p = count < 6 ? syl_rday_take(ctx, bytes) : nullptr;
    if (p != nullptr) blocks[count++] = p;
    return p;
  }
  ~SylSurScratch() {
    for (int k = count - 1; k >= 0; --k) syl_rday_give(ctx, blocks[k]);
  }
};

// The pool bytes of one search with the given record strides (cut and interval records).
int syl_sur_pool_bytes(KelContext *ctx, int64_t cut_stride, int64_t interval_stride, int64_t *bytes);

// A tree parameter's value, given or by default (kel439 answers 1 for a default).
int syl_sur_parameter(KelContext *ctx, int32_t id, double *value);
// The observations a surrogate task holds: 0 with n 0 when surrogates are switched off
// (MAXSURROGATES 0), else the node sample size; a size below 1 gives -323.
int syl_sur_capacity(KelContext *ctx, int64_t *n);

// The greedy splitting of the ordered searches.  Among the active intervals (flags 0 or 2; 1 free,
// 4 no split improves it) the one whose best two-branch split gains most over its kept weight,
// the earliest on equal gains, is split at its candidate cut: two new intervals (the first free
// records) take the cut's left and right branch, total and agreeing weight, and `find` gives each
// its own candidate (0, 1 none, other codes errors); `clear` frees a record.  Stops when no
// interval gains or the intervals number b; *intervals is their number.
template <typename Interval, typename Cut, typename Find, typename Clear>
int syl_sur_split(Interval *ints, int64_t count, Cut *cuts, int32_t b, Find find, Clear clear, int32_t *intervals) {
  *intervals = 1;
  while (*intervals < b) {
    int64_t pick = -1;
    double gain = 0;
    for (int64_t k = 0; k < count; ++k)
      if (!(ints[k].flags & (1 | 4)) && ints[k].best - ints[k].kept > gain) {
        gain = ints[k].best - ints[k].kept;
        pick = k;
      }
    if (pick < 0) return 0;
    const Interval old = ints[pick];
    Cut &c = cuts[old.candidate];
    int64_t made[2] = {-1, -1};
    for (int side = 0; side < 2; ++side) {
      for (int64_t k = 0; k < count && made[side] < 0; ++k)
        if ((ints[k].flags & 1) && k != made[0]) made[side] = k;
      if (made[side] < 0) return DSUP_RAISE(388);
      Interval &in = ints[made[side]];
      const auto id = static_cast<int32_t>(made[side]);
      const bool left = side == 0;
      clear(&in);
      in.flags = 0;
      in.left_cut = left ? old.left_cut : old.candidate;
      in.right_cut = left ? old.candidate : old.right_cut;
      in.branch = left ? c.left_branch : c.right_branch;
      in.total = left ? c.left_total : c.right_total;
      in.kept = left ? c.left_agreeing : c.right_agreeing;
      (left ? c.left_interval : c.right_interval) = id;
      (left ? cuts[old.left_cut].right_interval : cuts[old.right_cut].left_interval) = id;
      const int rc = find(&in);
      if (rc != 0 && rc != 1) return rc;
    }
    clear(&ints[pick]);
    ++*intervals;
  }
  return 0;
}

// Puts the first free cut record from record 2 on (0 and 1 are the sentinels) in use for an
// interval's candidate split into the left and right branch, and records in the interval the cut,
// its majority branch d and its total, kept and best weights.  Null (after -388) with no record.
template <typename Interval, typename Cut>
Cut *syl_sur_candidate_cut(Interval *in, Cut *cuts, int64_t count, int32_t left, int32_t right, int32_t d,
                           double total, double kept, double best) {
  for (int64_t k = 2; k < count; ++k) {
    if (!(cuts[k].flags & 4)) continue;
    cuts[k].flags = 0;
    cuts[k].left_branch = left;
    cuts[k].right_branch = right;
    in->candidate = static_cast<int32_t>(k);
    in->branch = d;
    in->flags |= 2;
    in->total = total;
    in->kept = kept;
    in->best = best;
    return &cuts[k];
  }
  DSUP_RAISE(388);
  return nullptr;
}

// Completes the cut-point rule of the ordered searches and stores its agreement: the kept weight of
// the active intervals over `all`, at most 1.  Walking from the start cut, `add(cut, branch)` adds
// every cut but the end sentinel with the branch of the interval on its left; the last interval
// closes the rule.  Branches are stored from `base` (0 or 1) and written from 1.
template <typename Interval, typename Cut, typename Add>
int syl_sur_write_cuts(KelRule *rule, int32_t variable, const Interval *ints, int64_t count, const Cut *cuts,
                       int32_t base, double all, Add add) {
  double kept = 0;
  for (int64_t k = 0; k < count; ++k)
    if (!(ints[k].flags & 1)) kept += ints[k].kept;
  const double agreement = all > 0 ? (kept / all < 1.0 ? kept / all : 1.0) : 0;
  int rc = kel120(rule, variable, "<");
  int32_t at = cuts[0].right_interval;
  while (rc == 0 && !(cuts[ints[at].right_cut].flags & 2)) {
    const Cut &c = cuts[ints[at].right_cut];
    rc = add(c, ints[at].branch + 1 - base);
    at = c.right_interval;
  }
  if (rc == 0) rc = kel122(rule, ints[at].branch + 1 - base);
  if (rc == 0) rc = kel125(rule, agreement);
  return rc;
}

// One input's turn in the surrogate-rule memory: a rule slot is reserved (kind = the input's
// level, no missing-value branch), `search(rule)` builds the rule there (0) or finds none (1), and
// the slot is given back (1 and errors) or the memory ranked by the rule's agreement (0).
template <typename Search>
int syl_sur_offer(KelContext *ctx, KelMemr *memory, int32_t level, int32_t categories, Search search) {
  KelRule *rule = nullptr;
  int rc = kel981(memory, level, KEL_MV_NO_BRANCH, categories, &rule);
  if (rc != 0) return rc <= 3 ? DSUP_TRACE(rc) : rc;
  rc = search(rule);
  if (rc != 0) {
    const int given_up = kel984(memory);
    return rc == 1 && given_up != 0 ? DSUP_TRACE(given_up) : rc;
  }
  rc = kel986(ctx, memory, 0, 0, 0, 0, 0, nullptr);
  return rc < 0 || rc > 1 ? DSUP_TRACE(rc) : 0;
}

// The lists of the ordered searches at the start: every record free, cut 0 the start sentinel and
// cut 1 the end sentinel, interval 0 active between them (the callers place the sentinels).
template <typename Interval, typename Cut, typename ClearCut, typename ClearInt>
void syl_sur_init_list(Cut *cuts, int64_t cut_count, Interval *ints, int64_t interval_count, ClearCut clear_cut,
                       ClearInt clear_int) {
  for (int64_t k = 0; k < cut_count; ++k) clear_cut(&cuts[k]);
  for (int64_t k = 0; k < interval_count; ++k) clear_int(&ints[k]);
  cuts[0].flags = 1;
  cuts[0].right_interval = 0;
  cuts[1].flags = 2;
  cuts[1].left_interval = 0;
  ints[0].flags = 0;
  ints[0].left_cut = 0;
  ints[0].right_cut = 1;
}
