// Interval statistics, imputation values, input prices and the ranking of inputs by price.
#define DSUP_MODULE "kelvset"
#include <cfloat>

#include "kel/data/kelsort.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvset_int.h"

using namespace kelvset_detail;

// ----- interval statistics and imputation values --------------------------------------------------

int KelVsetIntStatBegin(KelVariableSet *set) {
  // Variable numbers run from 1 to variableCount here and in every other loop over the set, and
  // entry() takes that number.
  KELVSET_SET(s, set);
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = entry(s, v);
    if (e->level != 2) continue;
    e->intervalMin = kel_vset_no_price();
    e->intervalMax = kel_vset_high_sentinel();
    e->statCount = 0;
    e->statWeight = 0;
    e->statMean = 0;
    e->flags &= ~KEL_VAR_HAS_MISSING;
  }
  return 0;
}

// Accumulation belongs between KelVsetIntStatBegin, which zeroes the totals, and
// KelVsetIntStatEnd, which turns them into a mean.
int KelVsetIntStatAccum(KelVariableSet *set, int32_t v, double weight, double value) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  KelVsetIntStatAdd(e, weight, value);
  return 0;
}

// Hands out the variable's entry by pointer. The pointer is written without a null test, so out
// must be given.
int KelVsetIntStatEntry(KelVariableSet *set, int32_t v, KelVariableEntry **out) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  *out = e;
  return 0;
}

// Until this runs, statMean holds a weighted sum, not a mean: a sum of 17 over a weight of 4
// becomes 4.25. Run it once per accumulation, since a second run would divide the mean by the
// weight again.
int KelVsetIntStatEnd(KelVariableSet *set) {
  KELVSET_SET(s, set);
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = entry(s, v);
    // The negated test also turns away a NaN weight. A variable with practically no weight is
    // skipped, so nothing is divided by zero and its mean is not flagged here.
    if (e->level != 2 || !(e->statWeight > 1e-12)) continue;
    e->statMean = e->statMean / e->statWeight;
    e->flags |= KEL_VAR_MEAN;
  }
  return 0;
}

// Needs the means to be final, from KelVsetIntStatEnd or KelVsetIntStatSet. It replaces an
// imputation value set earlier; variables without a flagged mean keep theirs.
int KelVsetIntStatImputeAverage(KelVariableSet *set) {
  KELVSET_SET(s, set);
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = entry(s, v);
    if (!(e->flags & KEL_VAR_MEAN)) continue;
    e->imputeValue = e->statMean;
    e->flags |= KEL_VAR_IMPUTE;
  }
  return 0;
}

// Returns 1 when no mean is flagged. The outputs are filled even then, and mean may still be the
// running sum.
int KelVsetIntStatGet(KelVariableSet *set, int32_t v, int64_t *count, double *weight, double *mean) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (count) *count = e->statCount;
  if (weight) *weight = e->statWeight;
  if (mean) *mean = e->statMean;
  return (e->flags & KEL_VAR_MEAN) ? 0 : 1;
}

// A negative count or weight, or a missing mean, leaves that field as it was, so a caller can set
// just one of the three.
int KelVsetIntStatSet(KelVariableSet *set, int32_t v, int64_t count, double weight, double mean) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (count >= 0) e->statCount = count;
  if (weight >= 0) e->statWeight = weight;
  if (!wzmis(mean)) {
    e->statMean = mean;
    e->flags |= KEL_VAR_MEAN;
  }
  return 0;
}

int KelVsetGetImputeValue(KelVariableSet *set, int32_t v, double *out) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (e->flags & KEL_VAR_IMPUTE) {
    if (out) *out = e->imputeValue;
    return 0;
  }
  if (out) *out = dsup_missing();
  return 1;
}

int KelVsetSetImputeValue(KelVariableSet *set, int32_t v, double value) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  e->imputeValue = value;
  // Storing a missing value is the way to withdraw an imputation value: the getter then returns 1
  // and a missing value.
  if (wzmis(value)) e->flags &= ~KEL_VAR_IMPUTE;
  else e->flags |= KEL_VAR_IMPUTE;
  return 0;
}

int kel658(KelVariableSet *set, int32_t v, double *minimum, double *maximum) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (e->level != 2) return DSUP_RAISE(392);
  if (minimum) *minimum = e->intervalMin;
  if (maximum) *maximum = e->intervalMax;
  return 0;
}

int kel683(KelVariableSet *set, int32_t v, double minimum, double maximum) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (e->level != 2) return DSUP_RAISE(392);
  e->intervalMin = minimum;
  e->intervalMax = maximum;
  return 0;
}

// Finds the widest maximum minus minimum among the interval inputs. When none qualifies, the
// result is the kel_vset_no_price() value and the return code is still 0.
int KelVsetGetMaxRange(KelVariableSet *set, double *out) {
  KELVSET_SET(s, set);
  double range = kel_vset_no_price();
  // Nominal and ordinal inputs together falling short of all inputs means that an interval input
  // exists; otherwise the scan is skipped.
  if (s->nominalInputCount + s->ordinalInputCount < s->inputCount) {
    for (int32_t v = 1; v <= s->variableCount; ++v) {
      KelVariableEntry *e = entry(s, v);
      if (e->level != 2 || !is_input(e) || wzmis(e->intervalMin) || wzmis(e->intervalMax)) continue;
      double r = e->intervalMax - e->intervalMin;
      if (r > range) range = r;
    }
  }
  if (out) *out = range;
  return 0;
}

// ----- prices -------------------------------------------------------------------------------------

namespace {
bool takes_price(const KelVariableEntry *e) { return e->role == 3 || is_input(e); }
}  // namespace

int kel685(KelVariableSet *set, int32_t v, double price) {
  // Written as a negation so that a NaN price is refused as well.
  if (!(price >= 1.0)) return DSUP_RAISE(323);
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (!takes_price(e)) return DSUP_RAISE(323);
  if (e->price == price) return 0;
  // pricedVariableCount follows the number of entries with a price, so it grows only when an
  // unpriced entry (negative price) gets one, not when a price is replaced. kel695 is the
  // counterpart that lowers it.
  if (e->price < 0) ++s->pricedVariableCount;
  e->price = price;
  ++e->changeCount;
  return 0;
}

int kel686(KelVariableSet *set, double price) {
  if (!(price >= 1.0)) return DSUP_RAISE(323);
  KELVSET_SET(s, set);
  s->defaultPrice = price;
  return 0;
}

int kel695(KelVariableSet *set, int32_t v) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (!takes_price(e)) return DSUP_RAISE(323);
  if (e->price >= 0) {
    --s->pricedVariableCount;
    e->price = kel_vset_no_price();
  }
  return 0;
}

// Returns 0 with the variable's own price, or 1 with the set's default price. The group is
// delivered in both cases.
int kel665(KelVariableSet *set, int32_t v, double *price, int32_t *group) {
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (!takes_price(e)) return DSUP_RAISE(323);
  if (group) *group = e->priceGroup;
  if (s->pricedVariableCount != 0 && e->price > 0) {
    if (price) *price = e->price;
    return 0;
  }
  if (price) *price = s->defaultPrice;
  return 1;
}

int kel678(KelVariableSet *set, int32_t v, int32_t group) {
  if (group < 0 || group > 7) return DSUP_RAISE(323);
  KELVSET_SET(s, set);
  KELVSET_VAR(e, s, v);
  if (!is_input(e)) return DSUP_RAISE(323);
  e->priceGroup = group;
  // Group 0 does not turn grouping on. Once a higher group has been given, the flag and
  // maxPriceGroup stay, even if the variable later goes back to group 0.
  if (group > 0) s->flags |= KEL_VSET_PRICE_GROUPS;
  if (group > s->maxPriceGroup) s->maxPriceGroup = static_cast<int16_t>(group);
  return 0;
}

// Sorts the priced variables, gives each a rank within its group and links each group into a chain
// from groupHead through nextInGroup; unpriced variables follow at the tail. With one group and
// prices 1, 3 and 7 the ranks are 1, 2 and 3, and unpriced variables get 4.
int kel_vset_rank_by_price(KelVariableSet *set) {
  KELVSET_SET(s, set);
  if (s->pricedVariableCount == 0) return 0;
  if (s->pricedVariableCount < 0) return DSUP_RAISE(388);
  const bool grouped = (s->flags & KEL_VSET_PRICE_GROUPS) != 0;
  // Ungrouped ranking puts everything in group 0; otherwise there is one slot for each group from
  // 0 to 7.
  const int G = grouped ? 8 : 1;
  // Work arrays, all obtained before the set is touched.
  int32_t n = 0;
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = entry(s, v);
    if (takes_price(e) && e->price >= 0) ++n;
  }
  // Keeps the requested sizes above zero when no entry qualifies.
  int32_t room = n > 0 ? n : 1;
  void *blocks[6] = {};
  const int64_t sizes[6] = {8LL * room, 4LL * room, 4LL * room, 4LL * G, 8LL * G, 4LL * G};
  for (int i = 0; i < 6; ++i) {
    blocks[i] = vmalcp_handler(v_global_gcb_anchor->proc_pool, sizes[i], VEK_PROC_POOL_FLAGS);
    if (blocks[i] == nullptr) {
      for (int k = 0; k < i; ++k) vmfree_handler(v_global_gcb_anchor->proc_pool, blocks[k], -1, 4);
      return DSUP_TRACE(DSUP_NOMEM(sizes[i]));
    }
  }
  auto *prices = static_cast<double *>(blocks[0]);
  auto *numbers = static_cast<int32_t *>(blocks[1]);
  auto *groups = static_cast<int32_t *>(blocks[2]);
  auto *counter = static_cast<int32_t *>(blocks[3]);
  auto *last_level = static_cast<double *>(blocks[4]);
  auto *last_entry = static_cast<int32_t *>(blocks[5]);
  auto release = [&]() {
    for (void *b : blocks) vmfree_handler(v_global_gcb_anchor->proc_pool, b, -1, 4);
  };

  int32_t m = 0;
  for (int32_t v = 1; v <= s->variableCount; ++v) {
    KelVariableEntry *e = entry(s, v);
    if (!takes_price(e)) continue;
    e->priceRank = -1;
    e->nextInGroup = -1;
    if (e->price >= 0) {
      prices[m] = e->price;
      numbers[m] = v;
      groups[m] = grouped ? e->priceGroup : 0;
      ++m;
    }
  }
  // Everything below relies on prices now ascending, with numbers and groups moved along in step.
  int rc = kel802(m, prices, nullptr, numbers, groups, nullptr, nullptr);
  if (rc != 0) {
    release();
    return DSUP_TRACE(rc);
  }
  // An unset default becomes twice the highest price, 14 for prices 1, 3 and 7, and is then kept
  // by later rankings.
  if (!(s->defaultPrice > 0) && m > 0) s->defaultPrice = 2.0 * prices[m - 1];
  double gap = DBL_MAX;
  // A single price has no neighbour to measure against, so the half gap becomes 1. Two equal
  // prices make it 0.
  if (m == 1) gap = 2.0;
  for (int32_t i = 1; i < m; ++i) {
    double d = prices[i] - prices[i - 1];
    if (i == 1 || d < gap) gap = d;
  }
  s->halfMinPriceGap = gap * 0.5;
  s->priceSpan = 0;
  // All eight heads are cleared, even when ungrouped, so that no chain of an earlier grouped
  // ranking survives.
  for (int g = 0; g < 8; ++g) s->groupHead[g] = -1;
  for (int g = 0; g < G; ++g) {
    counter[g] = 0;
    last_level[g] = 0.0;
    last_entry[g] = -1;
  }
  const double widen = kelvset_detail::from_bits(0x3FF0000000000800ull);  // 1 + 2^-41
  for (int32_t i = 0; i < m; ++i) {
    int g = groups[i];
    int32_t v = numbers[i];
    if (s->groupHead[g] < 0) s->groupHead[g] = v;
    // A new rank begins only when the price exceeds the group's last level, which starts at 0.
    // priceSpan collects the largest such step over all groups: 4 for prices 1, 3 and 7.
    if (last_level[g] < prices[i]) {
      double step = prices[i] - last_level[g];
      if (step > s->priceSpan) s->priceSpan = step;
      // The slight widening lets prices that differ only by rounding share a rank.
      last_level[g] = prices[i] * widen;
      ++counter[g];
    }
    if (last_entry[g] > 0) entry(s, last_entry[g])->nextInGroup = v;
    entry(s, v)->priceRank = counter[g];
    last_entry[g] = v;
  }
  s->priceSpan += s->halfMinPriceGap;
  int32_t total = s->inputCount + s->rejectedCount;
  int32_t ranked = m;
  if (ranked < total) {
    // Unpriced variables of a group all share one rank, one above its highest priced rank.
    for (int g = 0; g < G; ++g) ++counter[g];
    for (int32_t v = 1; v <= s->variableCount && ranked < total; ++v) {
      KelVariableEntry *e = entry(s, v);
      if (!takes_price(e) || e->priceRank >= 0) continue;
      int g = grouped ? e->priceGroup : 0;
      if (s->groupHead[g] < 0) s->groupHead[g] = v;
      else if (last_entry[g] > 0) entry(s, last_entry[g])->nextInGroup = v;
      e->nextInGroup = -1;
      e->priceRank = counter[g];
      last_entry[g] = v;
      ++ranked;
    }
  }
  s->flags |= KEL_VSET_RANKED;
  release();
  return 0;
}

// Returns the first input in the group's chain whose price reaches level; for prices 1, 3 and 7
// and level 4 that is the one at 7. Unpriced inputs count at the default price. Without a ranking
// it returns -1; when nothing reaches the level it returns 0 with out at -1.
int kel648(KelVariableSet *set, int32_t group, double level, int32_t *out) {
  KELVSET_SET(s, set);
  if (out) *out = -1;
  if (!(s->flags & KEL_VSET_RANKED)) return -1;
  if (group < 0 || group > 7) return DSUP_RAISE(323);
  for (int32_t v = s->groupHead[group]; valid_var(s, v); v = entry(s, v)->nextInGroup) {
    KelVariableEntry *e = entry(s, v);
    // Chains also hold variables that are not inputs, which must be passed over.
    if (!is_input(e) || e->role == 3) continue;
    double p = e->price > 0 ? e->price : s->defaultPrice;
    if (p >= level) {
      if (out) *out = v;
      return 0;
    }
  }
  return 0;
}

int kel664(KelVariableSet *set, int32_t v, int32_t *out) {
  KELVSET_SET(s, set);
  // A number below 1, such as the -1 that ends a chain, is handed back unchanged and is not an
  // error.
  if (v < 1) {
    if (out) *out = v;
    return 0;
  }
  if (!valid_var(s, v)) return DSUP_RAISE(317);
  for (int32_t w = v; valid_var(s, w); w = entry(s, w)->nextInGroup) {
    if (is_input(entry(s, w))) {
      if (out) *out = w;
      return 0;
    }
  }
  if (out) *out = -1;
  return 0;
}

// Steps one link on, then lets kel664 pass over entries that are not inputs; out is -1 at the end
// of the chain.
int kel_vset_chain_next(KelVariableSet *set, int32_t v, int32_t *out) {
  KELVSET_SET(s, set);
  if (out) *out = -1;
  if (!valid_var(s, v)) return DSUP_RAISE(317);
  const int32_t next = entry(s, v)->nextInGroup;
  if (!valid_var(s, next)) return 0;
  return kel664(s, next, out);
}
