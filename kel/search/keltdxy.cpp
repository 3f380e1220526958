// Target-by-input tables: the choice of layout, the bins of each kind of input, the level-to-bin
// maps, raw or binned, and the set-up of a table in its caller's block.  In: the variable set, the
// tree parameters, the node's path and its observation count.  Out: a table ready to be fed, or
// the bytes a table and its split search need (the sizing of the byte budget uses the same path).
#define DSUP_MODULE "keltdxy"
#include "kel/search/keltdxy.h"

#include <cstring>

#include "kel/frame/kelparm.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelpath.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

// Set-up works in two stages: a Plan collects every decision on the stack, and then the table is
// written from it. kel_tdxy_init_struct drives both. It fixes the measurement levels, then the
// weight rule, the observation and level counts, the classes, the bins, the raw or binned form and
// finally the byte offsets, each step reading Plan fields that earlier ones filled. Sizing runs
// the same steps with a null table and stops before writing. The one allocation, the scratch level
// map, belongs to the Plan and is released at the end of the driver.
constexpr double TINY_RANGE = 1e-12;
constexpr int32_t RAW_LIMIT = 524287;  // nodes with this many observations or more are binned
// Starting value for the bins' bounds: the least value starts at plus this and the greatest at
// minus this, so low > high marks a bin that nothing has reached yet.
constexpr double LOW_START = 1.3407807929943e154;

// Rounds up to a multiple of 8, so that 20 gives 24 and 24 stays 24. Every array offset passes
// through it, which keeps doubles and 64-bit counts aligned.
int64_t round8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// Everything that set-up decides before it writes the table.
struct Plan {
  // The flags steer later steps: INTEGRAL drops the weight arrays and RAW changes the layout, so
  // both must be settled before layout() runs.
  uint32_t flags = 0;
  int32_t inputLevel = 0, targetLevel = 0;
  int32_t classes = 0;
  int32_t levels = 0, tableLevels = 0;
  // bins counts the missing bin too. KEL_TDXY_UNSET means that there is no such bin.
  int32_t bins = 0, missingBin = KEL_TDXY_UNSET, otherBin = KEL_TDXY_UNSET;
  int32_t minCategory = KEL_TDXY_UNSET, searchBins = 0;
  int64_t expected = 0;
  double lower = 0, upper = 0, range = 0;
  // The level table, level order and rule are borrowed pointers. The table keeps them after
  // set-up, so they must outlive it.
  KelLevelTable *levelTable = nullptr;
  const int32_t *levelOrder = nullptr;
  KelRule *rule = nullptr;
  int32_t primaryInput = KEL_TDXY_UNSET;
  // Allocated by alloc_map and freed by kel_tdxy_init_struct; it stays null while sizing.
  int32_t *map = nullptr;        // scratch map of a real nominal or ordinal set-up
  // Offsets of the arrays and the total bytes.
  int64_t off[7] = {0, 0, 0, 0, 0, 0, 0};
  int64_t bytes = 0;
};
// Slots of Plan::off. Their numbering is not the order in memory, which the calls in layout()
// decide.
enum { A_LOW, A_HIGH, A_MAP, A_COUNT, A_WEIGHT, A_SUM, A_SQUARE };

// Reads a parameter for variable v, or the general one when v is not positive. A return of 1
// counts as success here; a caller that must tell it apart calls kel43d directly.
int param(KelContext *ctx, int32_t id, int32_t v, double *out) {
  const int rc = v > 0 ? kel43d(ctx, id, out, v) : kel439(ctx, id, out);
  return rc == 1 ? 0 : rc;
}

// Decides whether counts alone are enough. INTEGRAL is set only without a frequency variable (a
// position below 1) and when missing values are not distributed over branches; otherwise each cell
// also needs a weight.
int init_integral_freq(KelContext *ctx, int32_t frequency, Plan *p) {
  KelTgen *g = ctx->tgen;
  p->flags &= ~KEL_TDXY_INTEGRAL;
  if (g->model_kind == KEL_KIND_BOOST) {
    int32_t first = 0;
    const int rc = kel432(ctx, &first, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    // Boosting with either of these bits uses per-class factors. Returning here leaves INTEGRAL
    // clear, so the table keeps weights even without a frequency variable.
    if (first && (g->flag_word4 & (0x10 | 0x80))) {
      p->flags |= KEL_TDXY_FACTORS;
      return 0;
    }
  }
  if (frequency < 1 && g->missing_policy != KEL_MV_DISTRIBUTE) p->flags |= KEL_TDXY_INTEGRAL;
  return 0;
}

// Fills the observation count and, for nominal and ordinal inputs, the level counts. inputLevel
// must already be set.
int init_n(KelContext *ctx, int32_t node, int32_t plant, int32_t input, Plan *p) {
  if (node >= 1) {
    void *cap = nullptr;
    int rc = KelTreeGetCapPtr(ctx->tree, node, plant, &cap);
    if (rc != 0) return DSUP_TRACE(rc);
    KelNgen *gen = nullptr;
    rc = kel160(static_cast<KelNode *>(cap), &gen);
    if (rc != 0) return DSUP_TRACE(rc);
    p->expected = static_cast<int64_t>(gen->train_count);
  } else {
    // Without a real node the count of the whole run stands in, which sizes the table as for the
    // root.
    p->expected = ctx->observation_count;
  }
  double v = 0;
  int rc = param(ctx, 19, 0, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  p->searchBins = static_cast<int32_t>(v);
  // An interval input has no level table; its bins come from init_int_x_bins.
  if (p->inputLevel == 2) return 0;
  if (p->inputLevel == 0) {
    rc = param(ctx, 24, input, &v);
    if (rc != 0) return DSUP_TRACE(rc);
    p->minCategory = static_cast<int32_t>(v);
  }
  if (input >= 1) {
    void *lt = nullptr;
    rc = kel647(ctx->variable_set, input, &lt);
    if (rc != 0) return DSUP_TRACE(rc);
    p->levelTable = static_cast<KelLevelTable *>(lt);
    int32_t n = 0;
    rc = kel619(p->levelTable, &n, nullptr, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    p->levels = p->tableLevels = n;
  } else {
    // The pseudo-inputs of the sizing have no level table, so the variable set supplies the level
    // count: the ordinal one for -1, the nominal one for 0.
    int32_t nominal = 0, ordinal = 0;
    rc = kel661(ctx->variable_set, nullptr, nullptr, &nominal, &ordinal, nullptr, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    p->levels = p->tableLevels = input == -1 ? ordinal : nominal;
  }
  return 0;
}

// Bins an interval input over the interval that the node's path leaves it, so a deeper node gets
// finer bins over a narrower range.
int init_int_x_bins(KelContext *ctx, int32_t node, int32_t plant, int32_t input, Plan *p) {
  // Starts at 1 so that a pseudo-input, which has no path to ask, reserves a missing bin.
  int32_t missing = 1;
  int rc = 0;
  if (input >= 1) {
    rc = KelPathIntervalMinMax(ctx, node >= 1 ? node : -1, plant, input, &p->lower, &p->upper, &missing);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1) return KEL_TDXY_UNUSABLE;  // only missing values reach the node
  } else {
    p->lower = 0;
    rc = KelVsetGetMaxRange(ctx->variable_set, &p->upper);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  p->range = p->upper - p->lower;
  // Written as a negated >= so that a range that is not a number is refused along with one that is
  // too small.
  if (!(p->range >= TINY_RANGE)) return KEL_TDXY_UNUSABLE;
  double v = 0;
  rc = param(ctx, 7, 0, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  p->bins = static_cast<int32_t>(v);
  // A split precision of d decimal places puts no two bins closer than 10^-d.  A precision that was
  // never set (negative) sets no step, as the atoms of an interval input read it.
  if (input >= 1) {
    // Called directly and not through param(), because a return of 1 must skip the step while
    // param() would turn it into 0.
    rc = kel43d(ctx, 81, &v, input);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0 && v >= 0) {
      double step = 1;
      for (int32_t i = 0; i < static_cast<int32_t>(v); ++i) step *= 0.1;
      // The step matters only when it is wider than a bin. With range 0.5, 100 bins and precision
      // 2, the step 0.01 exceeds 0.005, so about 0.5 / 0.01 = 50 value bins remain.
      if (step > p->range / p->bins) {
        const double n = p->range / step;
        int64_t k = static_cast<int64_t>(n);
        // Rounds the quotient up, so a partial step at the upper end still gets a bin. The result
        // can only lower the bin count.
        if (static_cast<double>(k) < n) ++k;
        p->bins = static_cast<int32_t>(k < p->bins ? k : p->bins);
      }
    }
  }
  // The missing bin goes after the value bins, so value bins keep the indexes from 0. The 50 bins
  // above become 51, with missingBin 50.
  if (missing) p->missingBin = p->bins++;
  if (p->bins < 2) return KEL_TDXY_UNUSABLE;
  return 0;
}

// The identity map: level k to bin k - 1, the missing level to the last bin.
void identity_map(Plan *p) {
  p->bins = p->levels;
  p->missingBin = p->levels - 1;
  // Sizing has no map and needs only the two numbers above.
  if (p->map == nullptr) return;
  p->map[0] = p->missingBin;
  // With 4 levels the map becomes {3, 0, 1, 2}.
  for (int32_t k = 1; k < p->levels; ++k) p->map[k] = k - 1;
}

int alloc_map(Plan *p) {
  p->map = static_cast<int32_t *>(dsup_alloc(4 * static_cast<int64_t>(p->levels)));
  if (p->map == nullptr) return DSUP_NOMEM(4 * static_cast<int64_t>(p->levels));
  return 0;
}

// Gives a nominal input at most searchBins bins. Sizing stops at that upper limit; a real set-up
// also looks at which levels reach the node and may end with fewer bins, but not with more.
int init_nom_x_bins(KelContext *ctx, int32_t node, int32_t input, bool real, Plan *p) {
  p->bins = p->searchBins < p->levels ? p->searchBins : p->levels;
  if (p->bins < 2 || p->expected < 2) return KEL_TDXY_UNUSABLE;
  if (!real) {
    if (p->bins == p->levels) p->missingBin = p->levels - 1;
    return 0;
  }
  int rc = alloc_map(p);
  if (rc != 0) return rc;
  if (p->bins == p->levels) {
    identity_map(p);
    return 0;
  }
  // The levels that can reach the node.
  int32_t *reach = p->map;
  int32_t g = p->levels;
  if (node >= 1 && input >= 1) {
    rc = kel242(ctx, node, input, p->levels, reach, &g);
    if (rc != 0) return DSUP_TRACE(rc);
  } else {
    for (int32_t k = 0; k < p->levels; ++k) reach[k] = 1;
  }
  g = 0;
  // Counts only entries equal to 1, whichever branch filled the array; the count returned by
  // kel242 is not used.
  for (int32_t k = 0; k < p->levels; ++k) g += reach[k] == 1 ? 1 : 0;
  // Saved now because reach[0] is rewritten later as a bin number.
  const bool missing_reaches = reach[0] == 1;
  // Tested before a missing bin is added for small categories, since that extra bin must not make
  // a single level look splittable.
  if (g <= 1) return KEL_TDXY_UNUSABLE;
  const bool small_to_missing = p->minCategory >= 2;
  // With a minimum category size of 2 or more, small categories may have to be pooled into the
  // missing bin, so that bin is reserved even if no missing value reaches the node.
  if (!missing_reaches && small_to_missing) ++g;
  const bool with_missing = missing_reaches || small_to_missing;
  if (g <= p->bins) {
    int32_t next = 0;
    // Numbers the reaching levels without gaps. If levels 0, 2 and 5 of 6 reach the node, 2 gets
    // bin 0, 5 gets bin 1 and missing gets bin 2, for 3 bins in all.
    for (int32_t k = 1; k < p->levels; ++k) reach[k] = reach[k] == 1 ? next++ : KEL_TDXY_UNSET;
    if (with_missing) p->missingBin = next++;
    reach[0] = missing_reaches ? p->missingBin : KEL_TDXY_UNSET;
    p->bins = next;
    return 0;
  }
  // More categories than bins: the most frequent ones get bins of their own, the rest share one.
  int32_t *order = nullptr;
  rc = kel607(p->levelTable, nullptr, nullptr, nullptr, nullptr, &order);
  if (rc < 0) return DSUP_TRACE(rc);
  if (order == nullptr) return DSUP_RAISE(388);
  p->levelOrder = order;
  if (with_missing) {
    // The missing bin is last and the shared bin just before it. With 5 bins, 0 to 2 are for
    // single levels, 3 is shared and 4 is missing.
    p->missingBin = p->bins - 1;
    p->otherBin = p->bins - 2;
  } else {
    p->otherBin = p->bins - 1;
  }
  // The mark -2 separates levels still waiting for a bin from those already placed (0 or more) and
  // those that cannot reach the node.
  for (int32_t k = 0; k < p->levels; ++k) reach[k] = reach[k] == 1 ? -2 : KEL_TDXY_UNSET;  // -2: reaches
  int32_t next = 0;
  for (int32_t i = 0; i < p->tableLevels; ++i) {
    const int32_t k = order[i];
    // Skips the missing level, out-of-range entries, levels that do not reach the node and levels
    // already placed.
    if (k < 1 || k >= p->levels || reach[k] != -2) continue;
    reach[k] = next < p->otherBin ? next++ : p->otherBin;
  }
  // Reaching levels that the order did not list would otherwise keep the mark -2 as their bin.
  for (int32_t k = 1; k < p->levels; ++k)
    if (reach[k] == -2) reach[k] = p->otherBin;
  reach[0] = missing_reaches ? p->missingBin : KEL_TDXY_UNSET;
  p->flags |= KEL_TDXY_OTHER_BIN;
  return 0;
}

// Bins an ordinal input. Unlike nominal bins, each value bin here must cover a run of adjacent
// levels, because the order of the levels has to survive.
int init_ord_x_bins(KelContext *ctx, int32_t node, int32_t plant, int32_t input, bool real, Plan *p) {
  p->bins = p->searchBins < p->levels ? p->searchBins : p->levels;
  if (real) {
    const int rc = alloc_map(p);
    if (rc != 0) return rc;
  }
  if (p->bins >= p->levels) {
    identity_map(p);
    return p->bins < 2 ? KEL_TDXY_UNUSABLE : 0;
  }
  // Defaults for a pseudo-input: the full range of levels, with a missing bin.
  double lo = 0, hi = p->levels - 1;
  int32_t missing = 1;
  if (input >= 1) {
    const int rc = KelPathIntervalMinMax(ctx, node >= 1 ? node : -1, plant, input, &lo, &hi, &missing);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1) return KEL_TDXY_UNUSABLE;
    // Keeps the upper end inside the map, which has one entry per level.
    if (hi > p->levels - 1) hi = p->levels - 1;
  }
  // Level 0 is the missing level, so the value range starts at 1 at the lowest.
  int32_t first = static_cast<int32_t>(lo) < 1 ? 1 : static_cast<int32_t>(lo);
  const int32_t last = static_cast<int32_t>(hi);
  int32_t *map = p->map;
  if (map != nullptr)
    for (int32_t k = 0; k < p->levels; ++k) map[k] = KEL_TDXY_UNSET;
  // Every level in the node's range gets its own bin if there is room. For levels 3 to 5 with
  // missing values, 4 bins are enough: bins 0, 1 and 2, then 3 for missing.
  if (p->bins >= last - first + 1 + (missing ? 1 : 0)) {
    int32_t next = 0;
    if (map != nullptr)
      for (int32_t k = first; k <= last; ++k) map[k] = next++;
    else
      next = last - first + 1;
    if (missing) {
      p->missingBin = next++;
      if (map != nullptr) map[0] = p->missingBin;
    }
    p->bins = next;
  } else {
    // Too many levels: they are cut into at most this many runs. For example, levels 1 to 9 with 4
    // bins and missing values leave 3 runs. If 6 and 4 are the most frequent levels after the
    // first, runs start at 1, 4 and 6, giving bin 0 for 1 to 3, bin 1 for 4 and 5, and bin 2 for 6
    // to 9.
    const int32_t value_bins = p->bins - (missing ? 1 : 0);
    if (missing) p->missingBin = p->bins - 1;
    if (map != nullptr) {
      if (missing) map[0] = p->missingBin;
      // Levels that start a run: the first of the range, then the most frequent others.
      for (int32_t k = first; k <= last; ++k) map[k] = -2;
      // The mark -3 starts a run and -2 continues one. The first level must start one, or the
      // numbering below would begin at -1.
      map[first] = -3;
      // The first level already counts as a start, so the loop picks at most value_bins - 1 more.
      int32_t starts = 1;
      int32_t *order = nullptr;
      const int rc = kel607(p->levelTable, nullptr, nullptr, nullptr, nullptr, &order);
      if (rc < 0) return DSUP_TRACE(rc);
      if (order == nullptr) return DSUP_RAISE(388);
      for (int32_t i = 0; i < p->tableLevels && starts < value_bins; ++i) {
        const int32_t k = order[i];
        if (k <= first || k > last || map[k] != -2) continue;
        map[k] = -3;
        ++starts;
      }
      int32_t run = -1;
      for (int32_t k = first; k <= last; ++k) {
        if (map[k] == -3) ++run;
        map[k] = run;
      }
    }
  }
  return p->bins < 2 ? KEL_TDXY_UNUSABLE : 0;
}

// Finds the number of classes. A rule takes precedence, and its branches then act as the classes;
// next comes a real class target; a negative target is the sizing's pseudo-target.
int init_cat_y(KelContext *ctx, int32_t target, KelRule *rule, Plan *p) {
  if (rule != nullptr) {
    int32_t input = 0, branches = 0;
    const int rc = kel103(rule, nullptr, nullptr, &input, &branches, nullptr, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    p->flags |= KEL_TDXY_BRANCH_Y;
    p->classes = branches;
    p->primaryInput = input;
    p->rule = rule;
    return 0;
  }
  if (target >= 0) {
    void *ct = nullptr;
    int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &ct);
    if (rc != 0) return DSUP_TRACE(rc);
    rc = kel505(static_cast<KelClassTarget *>(ct), &p->classes, nullptr, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    return 0;
  }
  p->flags |= KEL_TDXY_BRANCH_Y;
  double b = 0;
  int rc = param(ctx, 20, 0, &b);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t largest = 0;
  rc = kelv48(ctx->variable_set, &largest);
  if (rc != 0) return DSUP_TRACE(rc);
  // A pseudo-target has to cover either use, so the larger of the two counts is taken.
  p->classes = static_cast<int32_t>(b) > largest ? static_cast<int32_t>(b) : largest;
  return 0;
}

// Raw when buffering the observations takes no more room than the bins.
void choose_raw(Plan *p) {
  // The comparison counts 8-byte units: an observation costs 2 (input and target), or 3 with a
  // weight. Smaller 4-byte items are counted as full units.
  const bool integral = p->flags & KEL_TDXY_INTEGRAL;
  const int64_t n = p->expected, nb = p->bins;
  bool raw = false;
  // A nominal input with fewer observations than bins is buffered whatever the other figures say,
  // even beyond RAW_LIMIT.
  if (p->inputLevel == 0 && n < nb) {
    raw = true;
  } else if (n < RAW_LIMIT) {
    const int64_t k = integral ? 2 : 3;
    if (p->targetLevel == 2) {
      // Per bin of an interval target: count, weight, sum and sum of squares, plus the two bounds
      // when the input is not nominal.
      const int64_t w = p->inputLevel == 0 ? 4 : 6;
      raw = w * nb >= k * n;
    } else {
      // One count per class, doubled when weights are kept. With 2 classes, counts only, an
      // interval input and 101 bins, t is 4, so up to 404 / 2 = 202 observations are buffered.
      int64_t t = p->classes > 0 ? (integral ? p->classes : 2 * int64_t{p->classes}) : 4;
      if (p->inputLevel != 0) t += 2;
      raw = t * nb >= k * n;
    }
  }
  if (raw) p->flags |= KEL_TDXY_RAW;
}

// Offsets of the layout's arrays and the bytes of the whole table.  A raw table keeps its inputs in
// the A_LOW slot, its weights in A_HIGH and its targets in A_MAP.
void layout(Plan *p) {
  // Arrays start after the header, so a real array cannot have offset 0, and 0 is free to mean
  // absent.
  int64_t at = round8(sizeof(KelTargetByInputTable));
  const bool weights = !(p->flags & KEL_TDXY_INTEGRAL);
  // Widened to 64 bits so that the byte products below are not computed in 32 bits.
  const int64_t n = p->bins, c = p->classes, L = p->levels, N = p->expected > 0 ? p->expected : 0;
  const bool interval_y = p->targetLevel == 2;
  auto take = [&](int slot, int64_t bytes) {
    p->off[slot] = at;
    at += round8(bytes);
  };
  if (p->flags & KEL_TDXY_RAW) {
    take(A_LOW, p->inputLevel == 2 ? 8 * N : 4 * N);
    if (weights) take(A_HIGH, 8 * N);
    take(A_MAP, interval_y ? 8 * N : 4 * N);
  } else {
    if (p->inputLevel != 0) {
      take(A_HIGH, 8 * n);
      take(A_LOW, 8 * n);
    }
    // The map has one entry per level, not per bin. With 5 levels, 5 bins, 3 classes and counts
    // only, the arrays take 24 bytes for the map (20 rounded up) and 120 for the counts.
    if (p->inputLevel != 2) take(A_MAP, 4 * L);
    if (interval_y) {
      take(A_SUM, 8 * n);
      take(A_SQUARE, 8 * n);
      take(A_COUNT, 8 * n);
      if (weights) take(A_WEIGHT, 8 * n);
    } else {
      take(A_COUNT, 8 * n * c);
      if (weights) take(A_WEIGHT, 8 * n * c);
    }
  }
  p->bytes = at;
}

// The search bytes of the planned table: m bins, or observations when raw.
int search_bytes(KelContext *ctx, const Plan *p, int32_t input, int64_t *out) {
  // A temporary header carrying just the fields set here; the rest stay zero.
  KelTargetByInputTable t{};
  t.flags = p->flags;
  t.inputLevel = p->inputLevel;
  t.targetLevel = p->targetLevel;
  t.input = input;
  const int64_t m = (p->flags & KEL_TDXY_RAW) ? p->expected : p->bins;
  // The count is passed on as a 32-bit number, so a larger raw node is refused before the cast.
  if (m > INT32_MAX) return DSUP_RAISE(287);
  const int rc = kel_tdxy_bytes_once(ctx, &t, static_cast<int32_t>(m), p->classes, out);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Attaches the per-class factors. The array is borrowed from the tree's class target and not
// copied.
int factor_fields(KelContext *ctx, KelTargetByInputTable *t) {
  void *ct = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_REAL_TARGET, &ct);
  if (rc != 0) return DSUP_TRACE(rc);
  double *factors = nullptr;
  rc = kel506(static_cast<KelClassTarget *>(ct), &t->factorClasses, nullptr, nullptr, &factors, nullptr, nullptr);
  if (rc == 1) return DSUP_RAISE(316);
  if (rc != 0) return DSUP_TRACE(rc);
  t->factors = factors;
  int32_t v = -1;
  rc = kel653(ctx->variable_set, 6, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  // A positive return is not an error: the table then simply has no factor variable.
  t->factorVariable = rc == 0 ? v : -1;
  return 0;
}

template <typename T>
T *at_offset(KelTargetByInputTable *t, int64_t off) {
  return off == 0 ? nullptr : reinterpret_cast<T *>(reinterpret_cast<char *>(t) + off);
}

// Writes the planned table into the caller's block.
int fill_table(KelContext *ctx, KelTargetByInputTable *t, int64_t bytes, int32_t frequency, int32_t input,
               int32_t target, const Plan &p) {
  // Clears the whole given block, which may be larger than the plan needs. The caller must have
  // checked that it is not smaller. Every field not set below relies on this zero.
  std::memset(t, 0, static_cast<size_t>(bytes));
  kel901(t, KEL_TDXY_TAG);
  t->header.byte_length = static_cast<uint64_t>(bytes);
  t->flags = p.flags;
  t->inputLevel = p.inputLevel;
  t->targetLevel = p.targetLevel;
  t->frequency = frequency;
  t->input = input;
  t->target = target;
  t->resultBins = 0;
  t->missingBin = p.missingBin;
  t->expected = p.expected;
  t->lower = p.lower;
  t->upper = p.upper;
  t->range = p.range;
  t->levels = p.levels;
  t->tableLevels = p.tableLevels;
  t->otherBin = p.otherBin;
  t->minCategory = p.inputLevel == 0 ? p.minCategory : KEL_TDXY_UNSET;
  t->levelOrder = p.levelOrder;
  t->levelTable = p.levelTable;
  t->classes = p.targetLevel == 2 ? 0 : p.classes;
  t->factorVariable = -1;
  t->rule = p.rule;
  t->primaryInput = p.primaryInput;
  t->currentBranch = KEL_TDXY_UNSET;
  const bool raw = p.flags & KEL_TDXY_RAW;
  if (raw) {
    // A raw table has no bins or cells yet, so the planned numbers, including the missing bin, are
    // replaced by the unset mark.
    t->bins = KEL_TDXY_UNSET;
    t->cells = KEL_TDXY_UNSET;
    t->missingBin = KEL_TDXY_UNSET;
    t->rawInputOff = p.off[A_LOW];
    // Stays 0 when the table keeps no weights.
    t->rawWeightOff = p.off[A_HIGH];
    t->rawTargetOff = p.off[A_MAP];
  } else {
    t->bins = p.bins;
    t->cells = p.targetLevel == 2 ? p.bins : p.bins * p.classes;
    t->binLowOff = p.off[A_LOW];
    t->binHighOff = p.off[A_HIGH];
    t->binLow = at_offset<double>(t, p.off[A_LOW]);
    t->binHigh = at_offset<double>(t, p.off[A_HIGH]);
    // The null test covers nominal inputs, which have no bounds arrays.
    for (int32_t i = 0; t->binLow != nullptr && i < p.bins; ++i) {
      t->binLow[i] = LOW_START;
      t->binHigh[i] = -LOW_START;
    }
    t->mapOff = p.off[A_MAP];
    t->map = at_offset<int32_t>(t, p.off[A_MAP]);
    // Copied because the scratch map is freed when set-up ends.
    if (t->map != nullptr && p.map != nullptr) std::memcpy(t->map, p.map, 4 * static_cast<size_t>(p.levels));
    t->countOff = p.off[A_COUNT];
    t->counts = at_offset<int64_t>(t, p.off[A_COUNT]);
    t->weightOff = p.off[A_WEIGHT];
    t->weights = at_offset<double>(t, p.off[A_WEIGHT]);
    if (p.targetLevel == 2) {
      t->sumOff = p.off[A_SUM];
      t->squareOff = p.off[A_SQUARE];
      t->sums = at_offset<double>(t, t->sumOff);
      t->squares = at_offset<double>(t, t->squareOff);
    }
  }
  // Factors are attached for an interval target only; with a class target the flag alone has no
  // effect here.
  if (p.targetLevel == 2 && (p.flags & KEL_TDXY_FACTORS)) {
    const int rc = factor_fields(ctx, t);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

KelTargetByInputTable *kel_tdxy_get_struct_ptr(void *table) {
  if (table == nullptr) {
    dsup_raise(391, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  auto *t = static_cast<KelTargetByInputTable *>(table);
  if (t->header.type_tag != KEL_TDXY_TAG) {
    dsup_raise(396, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  return t;
}

// Lets a caller probe a block of unknown kind. The block must be large enough to hold a capsule
// header.
bool kel_tdxy_is_table(const void *block) {
  return block != nullptr && static_cast<const KelCapsuleHeader *>(block)->type_tag == KEL_TDXY_TAG;
}

int kel_tdxy_init_struct(KelContext *ctx, void *table, int32_t node, int32_t plant, int32_t frequency,
                         int32_t input, int32_t target, int32_t target_level, KelRule *rule, int64_t *bytes,
                         int64_t *search) {
  // bytes works both ways: it brings in the size of the caller's block and takes out the size
  // needed, so the incoming value is saved first.
  const int64_t given = bytes != nullptr ? *bytes : 0;
  Plan p;
  int rc = 0;
  // Level 2 forces an interval target whatever the variable set says, while 3 asks the variable
  // set for the target's own level.
  if (target_level == 2) p.flags |= KEL_TDXY_INT_Y;
  // Layout: the target's and the input's measurement levels.
  if (rule != nullptr) {
    p.targetLevel = 0;
  } else if (target_level == 3) {
    rc = kel668(ctx->variable_set, target, &p.targetLevel);
    if (rc != 0) return DSUP_TRACE(rc);
  } else {
    p.targetLevel = target_level;
  }
  if (input >= 1) {
    rc = kel668(ctx->variable_set, input, &p.inputLevel);
    if (rc != 0) return DSUP_TRACE(rc);
  } else {
    // Pseudo-inputs: -2 is interval, 0 is nominal and any other value is ordinal.
    p.inputLevel = input == -2 ? 2 : input == 0 ? 0 : 1;
  }
  // The order matters: binning needs the counts from init_n, and choose_raw needs the weight rule,
  // the classes and the bins.
  rc = init_integral_freq(ctx, frequency, &p);
  if (rc == 0) rc = init_n(ctx, node, plant, input, &p);
  if (rc == 0 && p.targetLevel != 2) rc = init_cat_y(ctx, target, rule, &p);
  const bool real = table != nullptr;
  if (rc == 0) {
    if (p.inputLevel == 2) rc = init_int_x_bins(ctx, node, plant, input, &p);
    else if (p.inputLevel == 0) rc = init_nom_x_bins(ctx, node, input, real, &p);
    else rc = init_ord_x_bins(ctx, node, plant, input, real, &p);
  }
  if (rc == 0) {
    choose_raw(&p);
    layout(&p);
    int64_t sb = 0;
    rc = search_bytes(ctx, &p, input, &sb);
    if (rc == 0) {
      if (search != nullptr) *search = sb;
      // Written before the size check below, so a caller whose block was too small still learns
      // the size needed.
      if (bytes != nullptr) *bytes = p.bytes;
    }
  }
  if (rc == 0 && real) {
    if (given < p.bytes) {
      // Too small a block: nothing is written into it.
      xpslog("TDXY BYTES: node %i plant %i x %i need=%li have=%li type x=%i y=%i", node, plant, input,
             static_cast<long>(p.bytes), static_cast<long>(given), p.inputLevel, p.targetLevel);
      rc = DSUP_RAISE(388);
    } else {
      rc = fill_table(ctx, static_cast<KelTargetByInputTable *>(table), given, frequency, input, target, p);
      auto *t = static_cast<KelTargetByInputTable *>(table);
      t->node = node;
      t->plant = plant;
    }
  }
  // The earlier returns all happen before a map can be allocated, so this one release covers every
  // path.
  dsup_free(p.map);
  // Codes above 3, such as KEL_TDXY_UNUSABLE, are results and not errors, so they go back without
  // a trace.
  if (rc > 3) return rc;
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

int KelTdxyInit(KelContext *ctx, void *table, int64_t bytes, int32_t node, int32_t plant, int32_t frequency,
                int32_t input, int32_t target, KelRule *rule) {
  if (table == nullptr) return DSUP_RAISE(388);
  // A local copy takes the size written back; the caller passed its size by value.
  int64_t given = bytes;
  const int rc = kel_tdxy_init_struct(ctx, table, node, plant, frequency, input, target, 3, rule, &given, nullptr);
  return rc > 3 || rc == 0 ? rc : DSUP_TRACE(rc);
}

int KelTdxyInitIntY(KelContext *ctx, void *table, int64_t bytes, int32_t node, int32_t plant, int32_t frequency,
                    int32_t input, int32_t target) {
  if (table == nullptr) return DSUP_RAISE(388);
  int64_t given = bytes;
  // Level 2 makes the target interval without a look-up, and the null rule matters because a rule
  // would override that level.
  const int rc = kel_tdxy_init_struct(ctx, table, node, plant, frequency, input, target, 2, nullptr, &given, nullptr);
  return rc > 3 || rc == 0 ? rc : DSUP_TRACE(rc);
}
