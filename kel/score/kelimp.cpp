// Tallies of the training values of chosen inputs and the branch proportions they give a node.
#define DSUP_MODULE "kelimp0"
#include "kel/score/kelimp.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "dsup/dsup.h"
#include "kel/data/kelsort.h"
#include "kel/rules/kelpath.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {
// Marks a variable that is absent and an input without an entry. Entry numbers start at 0, so 0
// cannot serve as the empty mark in the map.
constexpr int32_t kNone = static_cast<int32_t>(0x80000000u);
constexpr double kTinyWeight = 1.110223024625157e-16;
// Relative to the smallest cut that is not practically zero, not to each cut's own size: with cuts
// 0.5 and 200 it allows a gap of about 3.6e-15 at both.
constexpr double kMergeTolerance = 7.105427357601005e-15;
constexpr double kNormaliseFloor = 1e-12;
constexpr double kUpperTolerance = 128 * 1.110223024625157e-16;
constexpr double kTwo53 = 9007199254740992.0;

// Returns zeroed memory, and the tallies rely on it: weights, flags and entry pointers are not set
// again after allocation. `rc` is written on failure only, so an earlier failure survives a later
// call that succeeds. The module and line are passed in so that an error names the calling
// section.
void *take(int64_t bytes, int *rc, const char *module, int line) {
  void *b = dsup_alloc(bytes);
  if (b == nullptr) {
    xmemmsg(bytes);
    *rc = dsup_raise(374, module, line);
  } else {
    std::memset(b, 0, static_cast<size_t>(bytes));
  }
  return b;
}
// DSUP_MODULE is expanded where TAKE is used, so each section's own redefinition of it applies.
#define TAKE(bytes, rc) take((bytes), (rc), DSUP_MODULE, __LINE__)

// Gives null when the capsule lookup does not accept the pointer under this tag; the public
// functions turn that into error 390 before they touch a field.
template <typename T>
T *checked(T *p, uint32_t tag, const char *module, int line) {
  return static_cast<T *>(kel_capsule_get_ptr(p, tag, module, line));
}

// Zero is an ordinary value at level code 2 only; at any other code an observed 0 is tallied as
// missing.
bool interval_missing(const KelIntervalValueTally *t, double v) {
  if (wzmis(v)) return true;
  return t->level_code != 2 && v == 0;
}

// Index of the highest cut not above x, or -1 when x is below every cut.
int32_t highest_cut_at_most(const KelIntervalValueTally *t, double x) {
  // Bisects for the first cut above x and steps back one. With cuts 1, 3, 5 and x = 3, lo goes 0,
  // 2 and stays there, giving index 1; with x = 0.5, lo stays 0, giving -1. The cuts must be
  // ascending.
  int32_t lo = 0, hi = t->bins - 1;  // cut count
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    if (t->cuts[mid] <= x) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

// Running sum of weight below cut(j); -1 gives 0.
double below_cut(const KelIntervalValueTally *t, int32_t j) { return j < 0 ? 0.0 : t->bin_weights[j]; }

// Gives the node's unplaced weight to the rule's missing-value branch or spreads it in the rule's shares.
int place_missing(const KelRule *rule, int32_t B, double g, double *weights, const char *module) {
  // Shares are added to what the branches already hold, so the observed weight must be in place
  // first or come from untouched zeros. A share that kel09b cannot give ends the call with the
  // earlier branches already raised.
  if (rule->policy == KEL_MV_DISTRIBUTE) {
    for (int32_t k = 1; k <= B; ++k) {
      double share = 0;
      int rc = kel09b(rule, k, 1, &share);
      if (rc < 0) return dsup_trace(rc, module, __LINE__);
      weights[k - 1] += g * share;
    }
    return 0;
  }
  int32_t mb = -1;
  int rc = kel101(rule, &mb);
  if (rc < 0) return dsup_trace(rc, module, __LINE__);
  // Branch numbers are 1-based. A rule that names no usable missing branch is an error here, so
  // weight is never dropped silently.
  if (rc != 0 || mb < 1 || mb > B) return dsup_raise(387, module, __LINE__);
  weights[mb - 1] += g;
  return 0;
}

// Weights 3 and 1 become 0.75 and 0.25. A total at or below the floor is left undivided, so a node
// that no weight reaches keeps its zeros instead of getting NaN.
void normalise(double *weights, int32_t B) {
  double total = 0;
  for (int32_t k = 0; k < B; ++k) total += weights[k];
  if (total > kNormaliseFloor)
    for (int32_t k = 0; k < B; ++k) weights[k] /= total;
}

// The rule's branch count after the output has been cleared; -387 past the capacity.
int open_output(const KelRule *rule, int32_t capacity, double *weights, int32_t *branches, int32_t *B,
                const char *module) {
  // Clears the caller's whole array, not just the rule's branches, since the code that follows
  // adds to the entries.
  for (int32_t k = 0; k < capacity; ++k) weights[k] = 0;
  int32_t kind = 0, policy = 0, input = 0, missing_only = 0, surrogate = 0;
  int rc = kel103(rule, &kind, &policy, &input, B, &missing_only, &surrogate);
  if (rc != 0) return dsup_trace(rc, module, __LINE__);
  // Set before the capacity test, so a caller whose array is too short still learns how many
  // branches the rule has.
  if (branches != nullptr) *branches = *B;
  if (*B > capacity) return dsup_raise(387, module, __LINE__);
  return 0;
}

// Split values of a rule, without the entry of a missing-only branch.
int rule_cuts(const KelRule *rule, int32_t *count, const double **cuts, const double **map) {
  int32_t kind = 0, policy = 0, input = 0, B = 0, missing_only = 0, surrogate = 0;
  int rc = kel103(rule, &kind, &policy, &input, &B, &missing_only, &surrogate);
  if (rc == 0) rc = kel118(rule, count, cuts, map);
  if (rc != 0) return rc;
  // The entry left out is the last one; only the count shrinks, and the arrays still belong to the
  // rule.
  if (missing_only && *count > 0) --*count;
  return 0;
}
}  // namespace

// ----- interval tallies ---------------------------------------------------------------------------------

#undef DSUP_MODULE
#define DSUP_MODULE "kelimpi"

namespace {
// Collects the split values on the input of the current plant's rules (count only when values is null).
int gather_plant(KelContext *ctx, int32_t input, bool options, double *values, int64_t *count, bool *used) {
  // Id 0 both starts the walk and, when it comes back from kel540, ends it. Each pass hands the
  // last id back in to get the next node.
  int32_t id = 0;
  for (;;) {
    KelNode *node = nullptr;
    int rc = kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (id == 0) return 0;
    KelNgen *x = nullptr;
    if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
    // Leaves and pruned nodes split nothing in the current tree, so their rules give no cuts.
    if (x->child_count <= 0 || (x->ngen_flags & KEL_NGEN_PRUNED)) continue;
    // Outside option models a node is read for one rule, at position 0; option models go through
    // all positions and skip the inactive ones.
    int32_t n = 1;
    if (options && (rc = kel159(node, &n, nullptr)) != 0) return DSUP_TRACE(rc);
    for (int32_t pos = 0; pos < n; ++pos) {
      if (options) {
        rc = kel284(node, pos);
        if (rc < 0) return DSUP_TRACE(rc);
        if (rc == 1) continue;  // not active
      }
      void *block = nullptr;
      if ((rc = kel155(node, KEL_SUB_RULES, pos, &block)) != 0) return DSUP_TRACE(rc);
      auto *rule = static_cast<const KelRule *>(block);
      if (rule == nullptr || rule->input != input) continue;
      *used = true;
      // The input already counts as used here, even if the rule turns out to have no cuts.
      // KelImpiAlloc depends on that to tell a rule that only separates missing values from no
      // rule at all.
      int32_t k = 0;
      const double *cuts = nullptr;
      if ((rc = rule_cuts(rule, &k, &cuts, nullptr)) != 0) return DSUP_TRACE(rc);
      for (int32_t i = 0; i < k; ++i) {
        // The counting pass and the filling pass run this same path, so the array sized by the
        // first fits the second. Repeated cuts are stored each time and merged later.
        if (values != nullptr) values[*count] = cuts[i];
        ++*count;
      }
    }
  }
}

// Walks the plants whose rules give the cut values, with the current plant restored afterwards.
int gather(KelContext *ctx, const KelIntervalValueTally *t, double *values, int64_t *count, bool *used) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool options = g->model_kind == KEL_KIND_OPTION_TREE || g->model_kind == KEL_KIND_OPTION_VARIANT;
  *count = 0;
  *used = false;
  if (!(t->flags & KEL_IMPI_ALL_PLANTS)) return gather_plant(ctx, t->input, options, values, count, used);
  if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
  for (int32_t p = 0; p < g->plant_count && rc == 0; ++p) {
    rc = kel559(ctx, p);
    if (rc == 0) rc = gather_plant(ctx, t->input, options, values, count, used);
  }
  // Runs after a failed plant too, so that the context is not left on another plant; the loop's
  // error takes precedence over one from this call.
  int rc2 = kel55d(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  return rc2 != 0 ? DSUP_TRACE(rc2) : 0;
}
}  // namespace

// Builds the bins from the cuts that the model's own rules put on this input, so the rules must
// exist before the tally. On success the caller owns the tally; on failure everything taken here
// is released and `*out` stays null. An input that no rule uses gives 387.
int KelImpiAlloc(KelContext *ctx, int32_t input, KelIntervalValueTally **out) {
  *out = nullptr;
  int rc = 0;
  auto *t = static_cast<KelIntervalValueTally *>(TAKE(sizeof(KelIntervalValueTally), &rc));
  if (t == nullptr) return rc;
  t->header.type_tag = KEL_IMPI_TAG;
  t->header.byte_length = sizeof *t;
  t->input = input;
  int32_t w = -1;
  rc = kel653(ctx->variable_set, 4, &w);
  if (rc < 0) {
    dsup_free(t);
    return DSUP_TRACE(rc);
  }
  // A positive code from kel653 is not an error: it means that there is no such variable.
  t->weight_variable = rc == 0 ? w : kNone;
  if ((rc = kel668(ctx->variable_set, input, &t->level_code)) != 0) {
    dsup_free(t);
    return DSUP_TRACE(rc);
  }
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) {
    dsup_free(t);
    return DSUP_TRACE(rc);
  }
  // Must be settled before the first gather, which reads the flag to choose between the current
  // plant and all of them.
  if (g->model_kind != KEL_KIND_OPTION_TREE && g->model_kind != KEL_KIND_TREE && g->plant_count > 1)
    t->flags |= KEL_IMPI_ALL_PLANTS;
  int64_t n = 0;
  bool used = false;
  // First pass: counts the cuts without storing them, to size the array.
  if ((rc = gather(ctx, t, nullptr, &n, &used)) != 0) {
    dsup_free(t);
    return DSUP_TRACE(rc);
  }
  if (!used) {
    dsup_free(t);
    return DSUP_RAISE(387);
  }
  // Rules use the input but none has a cut, so there are no bins: `cuts` and `bin_weights` stay
  // null, and every later step has to test this flag before reading them.
  if (n == 0) {
    t->flags |= KEL_IMPI_NO_CUTS;
    *out = t;
    return 0;
  }
  auto *values = static_cast<double *>(TAKE(n * 8, &rc));
  if (values == nullptr) {
    dsup_free(t);
    return rc;
  }
  // Second pass: gather restarts the count at 0 and fills the array. The merge below relies on
  // ascending order.
  if ((rc = gather(ctx, t, values, &n, &used)) == 0) rc = kel805(n, values, nullptr, nullptr, nullptr, nullptr);
  if (rc != 0) {
    dsup_free(values);
    dsup_free(t);
    return DSUP_TRACE(rc);
  }
  // Values closer than the tolerance to the first of a run make one cut: the run's midpoint.
  double scale = std::numeric_limits<double>::max();
  // Values within 1e-12 of zero are passed over, as they would shrink the tolerance to almost
  // nothing. If all of them are that small, the scale stays at the largest double and they merge
  // into one cut.
  for (int64_t i = 0; i < n; ++i)
    if (std::fabs(values[i]) > 1e-12 && std::fabs(values[i]) < scale) scale = std::fabs(values[i]);
  int64_t kept = 0;
  // Distance is measured from the run's first value, not from the neighbour, so a chain of close
  // values cannot stretch a run past the tolerance. Sorted values 2, 2, 5 give cuts 2 and 5.
  // Writing in place works because `kept` never passes `i`.
  for (int64_t i = 0; i < n;) {
    int64_t j = i;
    while (j + 1 < n && values[j + 1] - values[i] <= scale * kMergeTolerance) ++j;
    values[kept++] = j == i ? values[i] : (values[i] + values[j]) / 2;
    i = j + 1;
  }
  if (kept + 1 > std::numeric_limits<int32_t>::max()) {
    dsup_free(values);
    dsup_free(t);
    return DSUP_RAISE(388);
  }
  // One bin more than cuts: bin 0 lies below the first cut, bin b starts at cuts[b - 1], and the
  // last bin is open above.
  t->bins = static_cast<int32_t>(kept + 1);
  t->bin_weights = static_cast<double *>(TAKE(static_cast<int64_t>(t->bins) * 8, &rc));
  t->cuts = static_cast<double *>(TAKE(kept * 8, &rc));
  if (t->bin_weights == nullptr || t->cuts == nullptr) {
    dsup_free(t->bin_weights);
    dsup_free(t->cuts);
    dsup_free(values);
    dsup_free(t);
    return rc;
  }
  std::memcpy(t->cuts, values, static_cast<size_t>(kept) * 8);
  dsup_free(values);
  *out = t;
  return 0;
}

// Adds one row's weight to a single bin. With cuts 1 and 3, the value 0.5 goes to bin 0, 1 to bin
// 1 and 7 to bin 2. Rows must come in before KelImpiFinish, which turns the bins into running
// sums.
int KelImpiAccum(KelIntervalValueTally *tally, const double *obs, double weight) {
  KelIntervalValueTally *t = checked(tally, KEL_IMPI_TAG, DSUP_MODULE, __LINE__);
  if (t == nullptr) return DSUP_RAISE(390);
  // Input numbers count from 1, the observation array from 0.
  const double v = obs[t->input - 1];
  if (interval_missing(t, v)) t->missing += weight;
  else if (t->flags & KEL_IMPI_NO_CUTS) t->in_range += weight;
  else t->bin_weights[highest_cut_at_most(t, v) + 1] += weight;  // a value equal to a cut goes above it
  return 0;
}

// Turns bin weights 2, 3, 5 into running sums 2, 5, 10, so that the weight between two cuts is one
// subtraction. Call it once: a second call would sum the sums. Without cuts, `in_range` was
// already filled row by row.
int KelImpiFinish(KelIntervalValueTally *tally) {
  KelIntervalValueTally *t = checked(tally, KEL_IMPI_TAG, DSUP_MODULE, __LINE__);
  if (t == nullptr) return DSUP_RAISE(390);
  if (!(t->flags & KEL_IMPI_NO_CUTS)) {
    for (int32_t b = 1; b < t->bins; ++b) t->bin_weights[b] += t->bin_weights[b - 1];
    t->in_range = t->bin_weights[t->bins - 1];
  }
  t->flags |= KEL_IMP_FINISHED;
  return 0;
}

// Releases the arrays but not the tally itself, which its owner frees afterwards.
int KelImpiDestruct(KelIntervalValueTally *tally) {
  KelIntervalValueTally *t = checked(tally, KEL_IMPI_TAG, DSUP_MODULE, __LINE__);
  if (t == nullptr) return DSUP_RAISE(390);
  dsup_free(t->bin_weights);
  dsup_free(t->cuts);
  t->bin_weights = nullptr;
  t->cuts = nullptr;
  t->flags = 0;
  return 0;
}

// Needs a finished tally. Cuts 1, 3, 5 with running sums 2, 5, 9, 10, a node reached by values
// from 1 up and a rule cut at 3 give m = 2 and o = 10; the branches get 5 - 2 = 3 and 10 - 5 = 5,
// hence 0.375 and 0.625.
int KelImpiRule2Branches(KelIntervalValueTally *tally, const KelRule *rule, KelContext *ctx, int32_t node_id,
                         int32_t plant, int32_t capacity, double *weights, int32_t *branches) {
  KelIntervalValueTally *t = checked(tally, KEL_IMPI_TAG, DSUP_MODULE, __LINE__);
  if (t == nullptr) return DSUP_RAISE(390);
  int32_t B = 0;
  int rc = open_output(rule, capacity, weights, branches, &B, DSUP_MODULE);
  if (rc != 0) return rc;
  double lo = 0, hi = 0;
  int32_t missing_reach = 0;
  rc = KelPathIntervalMinMax(ctx, node_id, plant, t->input, &lo, &hi, &missing_reach);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool no_cuts = (t->flags & KEL_IMPI_NO_CUTS) != 0;
  // `m` is the weight below the node's range and `o` the weight below its upper end. A missing
  // bound means that the path sets no limit on that side.
  const double m = (wzmis(lo) || no_cuts) ? 0.0 : below_cut(t, highest_cut_at_most(t, lo));
  double o = t->in_range;
  if (!wzmis(hi) && !no_cuts) {
    const int32_t u = highest_cut_at_most(t, hi);
    // If hi sits on a cut, the weight below that cut is wanted; if it is clearly above, the bin
    // holding hi counts whole. In the example, hi = 3 gives 5 and hi = 4 gives 9. The tolerance
    // keeps a bound that lies a rounding error above its cut from taking in the next bin. `u < 0`
    // is tested first, as there is no cut to read then.
    const bool above = u < 0 || hi - t->cuts[u] > kUpperTolerance * std::fabs(hi);
    o = below_cut(t, above ? u + 1 : u);
  }
  int32_t k = 0;
  const double *q = nullptr, *map = nullptr;
  if ((rc = rule_cuts(rule, &k, &q, &map)) != 0) return DSUP_TRACE(rc);
  // Without a map, the intervals are the branches in order.
  auto branch_of = [&](int32_t interval) {  // 1-based interval -> 0-based branch
    return map != nullptr ? static_cast<int32_t>(map[interval - 1]) - 1 : interval - 1;
  };
  if (k == 0 && rule->missing_branch >= 1) {
    // Two branches, one of them for missing values only.
    const int32_t first = rule->missing_branch == 1 ? 2 : 1;
    // Observed and missing weight each have a branch of their own here, so place_missing is not
    // needed.
    weights[first - 1] = o - m;
    weights[rule->missing_branch - 1] = t->missing;
  } else {
    // The rule has cuts that this tally was not built with, so its weights cannot be split at
    // them.
    if (k > 0 && no_cuts) return DSUP_RAISE(387);
    double previous = m;
    // k cuts make k + 1 intervals, the last ending at `o`. Each takes the difference from the
    // previous running sum, so the pieces add up to o - m. Several intervals may map to one
    // branch, hence the adding.
    for (int32_t i = 1; i <= k + 1; ++i) {
      double s = o;
      if (i <= k) {
        const int32_t j = highest_cut_at_most(t, q[i - 1]);
        s = below_cut(t, j);
      }
      const int32_t b = branch_of(i);
      if (b < 0 || b >= B) return DSUP_RAISE(387);
      weights[b] += s - previous;
      previous = s;
    }
    if (t->missing > 0 && (rc = place_missing(rule, B, t->missing, weights, DSUP_MODULE)) != 0) return rc;
  }
  normalise(weights, B);
  return 0;
}

// ----- nominal tallies ----------------------------------------------------------------------------------

#undef DSUP_MODULE
#define DSUP_MODULE "kelimpn"

// The tally, its weights and its reach marks share one block, so a single dsup_free releases all
// of it and no destruct function is needed.
int KelImpnAlloc(KelContext *ctx, int32_t input, KelNominalValueTally **out) {
  *out = nullptr;
  void *table = nullptr;
  int rc = kel647(ctx->variable_set, input, &table);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t L = 0;
  if ((rc = kel619(static_cast<KelLevelTable *>(table), &L, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  if (L <= 0) return DSUP_RAISE(388);
  // 12 bytes a level: an 8-byte weight and a 4-byte reach mark. The weights come first, which
  // keeps them aligned right behind the struct.
  const int64_t bytes = static_cast<int64_t>(sizeof(KelNominalValueTally)) + static_cast<int64_t>(L) * 12;
  auto *t = static_cast<KelNominalValueTally *>(TAKE(bytes, &rc));
  if (t == nullptr) return rc;
  t->header.type_tag = KEL_IMPN_TAG;
  t->header.byte_length = static_cast<uint64_t>(bytes);
  t->input = input;
  int32_t w = -1;
  rc = kel653(ctx->variable_set, 4, &w);
  if (rc < 0) {
    dsup_free(t);
    return DSUP_TRACE(rc);
  }
  t->weight_variable = rc == 0 ? w : kNone;
  t->levels = L;
  t->level_weights = reinterpret_cast<double *>(t + 1);
  t->reach = reinterpret_cast<int32_t *>(t->level_weights + L);
  *out = t;
  return 0;
}

int KelImpnAccum(KelNominalValueTally *tally, const double *obs, double weight) {
  KelNominalValueTally *t = checked(tally, KEL_IMPN_TAG, DSUP_MODULE, __LINE__);
  if (t == nullptr) return DSUP_RAISE(390);
  const double v = obs[t->input - 1];
  // A code outside the level table counts as the missing level.
  const int32_t code = (wzmis(v) || !(v >= 0 && v < t->levels)) ? 0 : static_cast<int32_t>(v);
  // Fractions are cut off, so 2.7 counts as level 2. With 4 levels, the codes -1 and 4 and a
  // missing value all land in level 0.
  t->level_weights[code] += weight;
  return 0;
}

int KelImpnFinish(KelNominalValueTally *tally) {
  KelNominalValueTally *t = checked(tally, KEL_IMPN_TAG, DSUP_MODULE, __LINE__);
  if (t == nullptr) return DSUP_RAISE(390);
  // Starts from zero and leaves the level weights as they are, so unlike the interval version it
  // can be repeated.
  t->total = 0;
  for (int32_t c = 0; c < t->levels; ++c) t->total += t->level_weights[c];
  t->flags |= KEL_IMP_FINISHED;
  return 0;
}

// Shares out the weight of the levels that can reach the node. `reach` in the tally is rewritten
// by every call, so calls on one tally must not overlap.
int KelImpnRule2Branches(KelNominalValueTally *tally, const KelRule *rule, KelContext *ctx, int32_t node_id,
                         int32_t, int32_t capacity, double *weights, int32_t *branches) {
  KelNominalValueTally *t = checked(tally, KEL_IMPN_TAG, DSUP_MODULE, __LINE__);
  if (t == nullptr) return DSUP_RAISE(390);
  int32_t B = 0;
  int rc = open_output(rule, capacity, weights, branches, &B, DSUP_MODULE);
  if (rc != 0) return rc;
  int32_t reached = 0;
  if ((rc = kel242(ctx, node_id, t->input, t->levels, t->reach, &reached)) != 0) return DSUP_TRACE(rc);
  // `g` collects weight without a branch, starting with the missing level. With level weights 2,
  // 5, 0, 3, all reachable, and a rule that sends level 1 to branch 1 but does not know level 3, g
  // ends at 2 + 3 = 5. A missing branch 2 then gives 0.5 and 0.5.
  double g = (t->level_weights[0] > 0 && t->reach[0] == 1) ? t->level_weights[0] : 0.0;
  for (int32_t c = 1; c < t->levels; ++c) {
    if (t->level_weights[c] == 0 || t->reach[c] != 1) continue;
    int32_t b = -1;
    rc = kel099(rule, static_cast<double>(c), &b);
    if (rc < 0) return DSUP_TRACE(rc);
    // A level that the rule does not place is no error: its weight goes the way of missing values.
    // Only a negative code stops the call.
    if (rc == 0 && b >= 1 && b <= B) weights[b - 1] += t->level_weights[c];
    else g += t->level_weights[c];
  }
  if (g > 0 && (rc = place_missing(rule, B, g, weights, DSUP_MODULE)) != 0) return rc;
  normalise(weights, B);
  return 0;
}

// ----- the tally of several inputs ----------------------------------------------------------------------

#undef DSUP_MODULE
#define DSUP_MODULE "kelimp0"

// Makes one block of header, map from input number to entry, and entries, and then a separate
// tally for each input. An input listed twice gets two entries, and the map keeps the later one.
int KelImp0Alloc(KelContext *ctx, int32_t n, const int32_t *inputs, KelInputValueTally **out) {
  *out = nullptr;
  if (n <= 0 || inputs == nullptr) return DSUP_RAISE(388);
  int32_t largest = -1;
  for (int32_t j = 0; j < n; ++j) {
    if (inputs[j] < 0) return DSUP_RAISE(323);
    if (inputs[j] > largest) largest = inputs[j];
  }
  const int32_t map_length = largest + 1;
  // Worked out in floating point, so a huge request is seen as huge before any integer size is
  // formed.
  const double size = static_cast<double>(sizeof(KelInputValueTally)) + 4.0 * map_length +
                      static_cast<double>(sizeof(KelImp0Entry)) * n + 8;
  if (size >= kTwo53) return DSUP_RAISE(287);
  // Rounded up to 8 bytes so that the entries behind the map are aligned: a largest input of 4
  // needs 5 * 4 = 20 bytes and gets 24.
  const int64_t map_bytes = (static_cast<int64_t>(map_length) * 4 + 7) / 8 * 8;
  const int64_t bytes = static_cast<int64_t>(sizeof(KelInputValueTally)) + map_bytes +
                        static_cast<int64_t>(sizeof(KelImp0Entry)) * n;
  int rc = 0;
  auto *t = static_cast<KelInputValueTally *>(TAKE(bytes, &rc));
  if (t == nullptr) return rc;
  t->header.type_tag = KEL_IMP0_TAG;
  t->header.byte_length = static_cast<uint64_t>(bytes);
  t->map_length = map_length;
  t->map = reinterpret_cast<int32_t *>(t + 1);
  t->entries = reinterpret_cast<KelImp0Entry *>(reinterpret_cast<char *>(t->map) + map_bytes);
  for (int32_t i = 0; i < map_length; ++i) t->map[i] = kNone;
  int32_t v = -1;
  rc = kel653(ctx->variable_set, 13, &v);
  if (rc < 0) {
    dsup_free(t);
    return DSUP_TRACE(rc);
  }
  t->target_variable = rc == 0 ? v : kNone;
  rc = kel653(ctx->variable_set, 4, &v);
  if (rc < 0) {
    dsup_free(t);
    return DSUP_TRACE(rc);
  }
  t->weight_variable = rc == 0 ? v : kNone;
  for (int32_t j = 0; j < n; ++j) {
    KelImp0Entry &e = t->entries[j];
    e.input = inputs[j];
    rc = kel668(ctx->variable_set, inputs[j], &e.level_code);
    if (rc == 0) {
      t->map[inputs[j]] = j;
      // Level code 0 selects the nominal tally, any other code the interval one. Later calls
      // choose their cast by the same test, so `level_code` must not change once the tally exists.
      if (e.level_code == 0) rc = KelImpnAlloc(ctx, inputs[j], reinterpret_cast<KelNominalValueTally **>(&e.tally));
      else rc = KelImpiAlloc(ctx, inputs[j], reinterpret_cast<KelIntervalValueTally **>(&e.tally));
    }
    if (rc != 0) {
      // Entry j has no tally, as its own allocation cleaned up after itself, so only the j entries
      // before it are destructed.
      t->entry_count = j;
      KelImp0Destruct(t);
      dsup_free(t);
      return rc > 0 ? rc : DSUP_TRACE(rc);
    }
    t->entry_count = j + 1;
  }
  *out = t;
  return 0;
}

int KelImp0Accum(KelInputValueTally *tally, const double *obs) {
  KelInputValueTally *t = checked(tally, KEL_IMP0_TAG, DSUP_MODULE, __LINE__);
  if (t == nullptr) return DSUP_RAISE(390);
  // Rows are refused here, before any entry sees them, so all inputs are tallied over the same
  // rows. A skipped row still returns 0.
  if (t->target_variable != kNone && wzmis(obs[t->target_variable - 1])) return 0;
  double w = 1.0;
  if (t->weight_variable != kNone) {
    w = obs[t->weight_variable - 1];
    // Written as a negated comparison, so NaN is refused along with zero, negative and negligible
    // weights.
    if (wzmis(w) || !(w > kTinyWeight)) return 0;
  }
  t->total += w;
  for (int32_t j = 0; j < t->entry_count; ++j) {
    const KelImp0Entry &e = t->entries[j];
    int rc = e.level_code == 0 ? KelImpnAccum(static_cast<KelNominalValueTally *>(e.tally), obs, w)
                               : KelImpiAccum(static_cast<KelIntervalValueTally *>(e.tally), obs, w);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// To be called once, after the last row and before any branch query. It returns 1, with the
// entries' tallies left unfinished, when no usable weight came in; callers have to tell that from
// an error.
int KelImp0Finish(KelInputValueTally *tally) {
  KelInputValueTally *t = checked(tally, KEL_IMP0_TAG, DSUP_MODULE, __LINE__);
  if (t == nullptr) return DSUP_RAISE(390);
  t->flags |= KEL_IMP_FINISHED;
  if (!(t->total > kTinyWeight)) return 1;
  for (int32_t j = 0; j < t->entry_count; ++j) {
    const KelImp0Entry &e = t->entries[j];
    int rc = e.level_code == 0 ? KelImpnFinish(static_cast<KelNominalValueTally *>(e.tally))
                               : KelImpiFinish(static_cast<KelIntervalValueTally *>(e.tally));
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// Frees the entries' tallies but not the block that holds map and entries, which the caller frees.
// Pointers are cleared, so a repeated call finds nothing to free.
int KelImp0Destruct(KelInputValueTally *tally) {
  KelInputValueTally *t = checked(tally, KEL_IMP0_TAG, DSUP_MODULE, __LINE__);
  if (t == nullptr) return DSUP_RAISE(390);
  for (int32_t j = 0; j < t->entry_count; ++j) {
    KelImp0Entry &e = t->entries[j];
    if (e.tally == nullptr) continue;
    // Only interval tallies own separate arrays; a nominal one goes entirely with the dsup_free
    // that follows.
    if (e.level_code != 0) KelImpiDestruct(static_cast<KelIntervalValueTally *>(e.tally));
    dsup_free(e.tally);
    e.tally = nullptr;
  }
  t->flags = 0;
  return 0;
}

// Finds the tally of the rule's input and lets it fill `weights` with proportions, which sum to 1
// unless almost no weight reaches the node. If it fails before the hand-over, `weights` and
// `branches` are untouched.
int KelImp0Rule2Branches(KelInputValueTally *tally, KelRule *rule, KelContext *ctx, int32_t node_id, int32_t plant,
                         int32_t capacity, double *weights, int32_t *branches) {
  KelInputValueTally *t = checked(tally, KEL_IMP0_TAG, DSUP_MODULE, __LINE__);
  if (t == nullptr) return DSUP_RAISE(390);
  int32_t kind = 0, policy = 0, input = 0, B = 0, missing_only = 0, surrogate = 0;
  int rc = kel103(rule, &kind, &policy, &input, &B, &missing_only, &surrogate);
  if (rc != 0) return DSUP_TRACE(rc);
  // A rule on an input that the tally does not hold cannot be answered.
  if (input < 0 || input >= t->map_length || t->map[input] == kNone) return DSUP_RAISE(387);
  const KelImp0Entry &e = t->entries[t->map[input]];
  rc = e.level_code == 0
           ? KelImpnRule2Branches(static_cast<KelNominalValueTally *>(e.tally), rule, ctx, node_id, plant, capacity,
                                  weights, branches)
           : KelImpiRule2Branches(static_cast<KelIntervalValueTally *>(e.tally), rule, ctx, node_id, plant,
                                  capacity, weights, branches);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}
