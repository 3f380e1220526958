// The merge engine of one input: set-up from the cross table or target-by-input table, the
// exhaustive enumeration of partitions, the heuristic (merge the two most alike branches, then move
// single atoms between branches), the worth step that ranks and keeps partitions, and the save of
// the kept partition into the caller's rule.
#define DSUP_MODULE "kelhier"
#include "kel/search/kelhier.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/data/keldxs.h"
#include "kel/rules/kelrule.h"
#include "kel/search/keltdxy.h"

namespace {

// Stands in when the caller's merge threshold is zero or negative, so the keep tests in hier_worth
// never compare against a non-positive limit.
constexpr double MERGE_THRESHOLD_DEFAULT = 1e-06;
constexpr int32_t MISSING_POLICY_SEPARATE = 8;
constexpr int32_t MISSING_POLICY_USE = 2;
constexpr int32_t MODE_MONOTONE = 5;
// Bounds the sweeps of hier_reassign, which could otherwise go on as long as atoms keep changing
// branch.
constexpr int32_t REASSIGN_PASSES = 40;

bool is_nominal(const KelMergeSearch *s) { return s->categoryCount > 0; }

// The index is 64-bit so that the product with the row width is not computed in 32 bits for large
// tables.
double *row(double *table, const KelMergeSearch *s, int64_t i) { return table + i * s->rowWidth; }

// Criterion families.
enum Family { FAMILY_NONE, FAMILY_CHISQ, FAMILY_IMPURITY, FAMILY_LSQ, FAMILY_WOE };

// Maps a criterion to the kernel group that serves it. FAMILY_NONE makes kel400 refuse the general
// search, although the binary path is taken before that test.
Family family_of(int32_t criterion) {
  switch (criterion) {
    case KEL_CRIT_CHISQ:
    case KEL_CRIT_PCHISQ:
      return FAMILY_CHISQ;
    case KEL_CRIT_ENTROPY:
    case KEL_CRIT_ERATIO:
    case KEL_CRIT_GINI:
    case KEL_CRIT_GRATIO:
    case KEL_CRIT_MISCLASS:
      return FAMILY_IMPURITY;
    case KEL_CRIT_F:
    case KEL_CRIT_VARIANCE:
    case KEL_CRIT_PF:
      return FAMILY_LSQ;
    case KEL_CRIT_WOE:
      return FAMILY_WOE;
    default:
      return FAMILY_NONE;
  }
}

// Asks the criterion's kernel which branch in first..last suits the atom best and takes the answer
// through branch. For an unknown family branch stays as the caller set it, which hier_reassign
// reads as "do not move".
int assign_fun(KelMergeSearch *s, int32_t atom, int32_t first, int32_t last, int32_t *branch) {
  const int w = s->rowWidth;
  switch (family_of(s->criterion)) {
    case FAMILY_CHISQ:
      return kel411(s->workBlock, w, atom, s->atomTable, first, last, s->branchTable, branch);
    case FAMILY_IMPURITY:
      return kel403(s->workBlock, w, atom, s->atomTable, first, last, s->branchTable, branch);
    case FAMILY_LSQ:
      return kel421(s->workBlock, w, atom, s->atomTable, first, last, s->branchTable, branch);
    case FAMILY_WOE:
      return kel290(s->workBlock, atom, s->atomTable, first, last, s->branchTable, branch);
    default:
      return 0;
  }
}

// Cost of joining branches a and b; lower means more alike. With no family the cost is left
// untouched, so the DBL_MAX preset in hier_merge can never win.
int delta_fun(KelMergeSearch *s, int32_t a, int32_t b, double *cost) {
  const int w = s->rowWidth;
  switch (family_of(s->criterion)) {
    case FAMILY_CHISQ:
      return kel413(s->workBlock, w, s->branchTable, a, b, cost);
    case FAMILY_IMPURITY:
      return kel405(s->workBlock, w, s->branchTable, a, b, cost);
    case FAMILY_LSQ:
      return kel423(s->workBlock, w, s->branchTable, a, b, cost);
    case FAMILY_WOE:
      return kel292(s->workBlock, s->branchTable, a, b, cost);
    default:
      return 0;
  }
}

// Worth of the first b rows of branchTable. A non-null second is the validation branch table: the
// chi-square kernel is only told whether there is one, and the weight-of-evidence kernel does not
// receive it at all.
int worth_fun(KelMergeSearch *s, int32_t b, const double *second, double *worth) {
  const int w = s->rowWidth;
  switch (family_of(s->criterion)) {
    case FAMILY_CHISQ:
      return kel418(s->workBlock, w, b, s->branchTable, second != nullptr, worth);
    case FAMILY_IMPURITY:
      return kel407(s->workBlock, w, b, s->branchTable, second, worth);
    case FAMILY_LSQ:
      return kel428(s->workBlock, w, b, s->branchTable, second, worth);
    case FAMILY_WOE:
      return kel294(s->workBlock, b, s->branchTable, worth);
    default:
      return 0;
  }
}

// -log10 p-value of a statistic for codes 8 and 9; 1 when capped.
int pvalue_fun(const KelMergeSearch *s, int32_t rows, double total, double stat, double *out) {
  // The rows argument is the number of branches being compared: 2 for a single merge, b for a
  // whole partition. Criteria other than these two hand the statistic back unchanged.
  if (s->criterion == KEL_CRIT_PCHISQ) return kel416(rows, s->classCount, stat, out);
  if (s->criterion == KEL_CRIT_PF) return kel426(rows, total, stat, out);
  *out = stat;
  return 0;
}

// Leaf status from the small weight and the small flags of the current branches.
int32_t leaf_status(const KelMergeSearch *s) {
  // The result is the number of small branches the next merged pair must contain, as tested in
  // hier_merge. With a minimum of 50, small branches of 20 and 40 sum to 60 and give 2, since
  // together they can reach the minimum; 20 and 10 sum to 30 and give 1, so a small branch has to
  // join a large one.
  if (s->smallWeight >= s->minBranchSize) {
    if (!s->ordered) return 2;
    // In an ordered search two small branches can only join when they are neighbours. Without such
    // a pair, asking for 2 would leave nothing to merge, so 1 is returned.
    for (int32_t i = 0; i + 1 < s->branchCount; ++i)
      if (s->smallFlags[i] && s->smallFlags[i + 1]) return 2;
    return 1;
  }
  return s->smallWeight > 0 ? 1 : 0;
}

// ----- initialisation -------------------------------------------------------------------------------
int hier_init(KelMergeSearch *s) {
  // Returns 0 when the search can start, 1 when there are too few cases for two branches, and an
  // error code otherwise. The order matters: the table shape sets the row width, the class factors
  // must be applied before rows are copied, and the small flags must exist before leaf_status
  // reads them.
  s->maxPasses = REASSIGN_PASSES;
  s->savedBranches = 0;
  s->frozen = 0;
  s->lastMergeCost = dsup_missing();
  if (s->mode == MODE_MONOTONE) {
    s->flags |= KEL_HIER_MONOTONE;
    if (wzmis(s->modeValue)) s->modeValue = 0;
  }
  int32_t policy = 0;
  int rc = kel103(s->rule, nullptr, &policy, nullptr, nullptr, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  s->missingPolicy = policy;
  int32_t table_classes = 0;
  if (kel_tdxy_is_table(s->table)) {
    s->flags |= KEL_HIER_TDXY;
    int32_t input_level = 0, levels = 0, classes = 0, per = 0;
    rc = KelTdxyGetInfo(s->table, &input_level, nullptr, nullptr, nullptr, nullptr, &levels, &classes, &per, nullptr,
                        nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    int32_t input_bins = 0, bins = 0, present = 0, missing = 0;
    int32_t *map = nullptr;
    double *lower = nullptr, *upper = nullptr, *cells = nullptr;
    rc = KelTdxyGetResult(s->table, &input_bins, &bins, &present, &missing, &map, &lower, &upper, &cells);
    if (rc != 0) return DSUP_TRACE(rc);
    s->inputKind = input_level;
    // A positive categoryCount is what marks the input as nominal everywhere else, so it is forced
    // to 0 for other input levels even when the table reports levels.
    s->categoryCount = input_level == 0 ? levels : 0;
    s->categoryMapLength = levels;
    s->classCount = classes;
    s->atomCount = bins;
    s->levelCount = input_bins;
    table_classes = classes;
    // For this kind of table the missing bin becomes an atom of its own only under the policy that
    // uses missing values; otherwise -1 says there is none.
    s->missingAtom = (policy == MISSING_POLICY_USE && missing != KEL_TDXY_UNSET) ? missing : -1;
    s->categoryToAtom = map;
    s->lowerValues = lower;
    s->upperValues = upper;
    s->atomTable = cells;
  } else {
    auto *t = static_cast<KelCrossTable *>(s->table);
    int32_t atoms = 0, width = 0, levels = 0, classes = 0, kind = 0, input_kind = 0, missing = -1;
    int32_t *map = nullptr;
    double *lower = nullptr, *upper = nullptr, *cells = nullptr;
    rc = kel208(t, &kind, &input_kind);
    if (rc != 0) return DSUP_TRACE(rc);
    rc = kel203(t, &atoms, &width, &levels, &classes, input_kind == 0 ? &map : nullptr,
                input_kind == 0 ? nullptr : &lower, input_kind == 0 ? nullptr : &upper, &cells);
    if (rc < 0) return DSUP_TRACE(rc);
    rc = kel206(t, &missing);
    if (rc != 0) return DSUP_TRACE(rc);
    s->inputKind = input_kind;
    s->categoryCount = input_kind == 0 ? levels : 0;
    s->categoryMapLength = levels;
    s->classCount = classes;
    s->atomCount = atoms;
    s->levelCount = levels > 0 ? levels : atoms;
    table_classes = classes;
    s->missingAtom = missing >= 0 ? missing : -1;
    s->categoryToAtom = map;
    s->lowerValues = lower;
    s->upperValues = upper;
    s->atomTable = cells;
  }
  if (s->atomCount < 1 || s->atomTable == nullptr) return DSUP_RAISE(388);
  // A class target has a count and a weight column per class, so 3 classes give 6 columns. An
  // interval target has 4 columns, with the count in column 0, the weight in column 1 and the sum
  // behind the mean in column 2.
  s->rowWidth = (s->classCount > 0 ? 2 : 4) * (s->classCount > 0 ? s->classCount : 1);
  // Atoms lie in an order that matters for ordered inputs and for at most two classes.  Bins of a
  // target-by-input table of a nominal input are in level order, not in the order of their target
  // statistic, so they are merged as categories whatever the target.
  const bool level_order_bins = (s->flags & KEL_HIER_TDXY) && is_nominal(s);
  s->ordered = (!is_nominal(s) || (table_classes <= 2 && !level_order_bins)) ? 1 : 0;
  // Each atom starts as its own branch, so the missing atom's index is also its branch index. -1
  // means that missing values are not held apart from the order.
  s->missingBranch = s->ordered ? s->missingAtom : -1;
  // Rounding of cut points applies to input kind 2 only. The negative precision makes save_ordered
  // pass over its precision path.
  if (s->inputKind != 2) {
    s->cutRounding = 0;
    s->cutPrecision = INT32_MIN;
  }
  // One branch is held back for missing values, which the save steps add to the rule themselves. A
  // limit of 3 therefore searches partitions of at most 2 branches.
  if (s->missingPolicy == MISSING_POLICY_SEPARATE) {
    s->maxBranches -= 1;
    if (s->maxBranches < 1) return DSUP_RAISE(387);
  }
  // Only the weight columns are scaled. The counts stay as they were, so the minimum branch size
  // is still judged on unscaled counts.
  if (s->classCount > 0 && s->classFactors != nullptr)
    for (int32_t i = 0; i < s->atomCount; ++i)
      for (int32_t k = 0; k < s->classCount; ++k) row(s->atomTable, s, i)[2 * k + 1] *= s->classFactors[k];
  double total = 0, smallest = DBL_MAX;
  s->smallWeight = 0;
  s->totalWeight = 0;
  // The starting partition gives every atom its own branch, so branchTable needs room for
  // atomCount rows here, not just for maxBranches.
  for (int32_t i = 0; i < s->atomCount; ++i) {
    s->assignment[i] = i;
    std::memcpy(row(s->branchTable, s, i), row(s->atomTable, s, i), sizeof(double) * s->rowWidth);
    const double n = kel_hier_row_count(s, row(s->atomTable, s, i));
    s->smallFlags[i] = n < s->minBranchSize ? 1 : 0;
    total += n;
    if (s->smallFlags[i]) s->smallWeight += n;
    s->totalWeight += kel_hier_row_weight(s, row(s->atomTable, s, i));
    if (n < smallest) smallest = n;
  }
  // Two branches of minimum size must be possible. With a minimum of 50 a total of 99 ends the
  // search here with 1; KEL_SMALL absorbs rounding in fractional counts.
  if (total < 2 * s->minBranchSize - KEL_SMALL) return 1;
  // No branch can count less than the smallest atom, so a running small weight at or below half of
  // that is rounding residue and is set to zero.
  s->smallTolerance = smallest * 0.5;
  s->branchCount = s->atomCount;
  s->leafStatus = leaf_status(s);
  if (s->validationTable != nullptr) {
    double *vcells = nullptr;
    if (kel_tdxy_is_table(s->validationTable))
      rc = KelTdxyGetResult(s->validationTable, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &vcells);
    else
      rc = kel203(static_cast<KelCrossTable *>(s->validationTable), nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, &vcells);
    if (rc < 0) return DSUP_TRACE(rc);
    s->validationAtomTable = vcells;
  }
  // Slot b - 2 belongs to b branches, so the caller's array holds maxBranches - 1 entries.
  // -DBL_MAX remains where no partition of that size was scored.
  for (int32_t b = 2; b <= s->maxBranches; ++b) s->bestByBranches[b - 2] = -DBL_MAX;
  // The test uses the limit after a branch was held back for missing values, so a request for 3
  // branches under the separate policy also ends up here.
  if (s->maxBranches == 2 && (s->flags & KEL_HIER_TDXY)) s->flags |= KEL_HIER_BINARY;
  return 0;
}

// ----- worth step --------------------------------------------------------------------------------
// 1 when the branch ratios (mean of an interval target, share of the event class) are not monotone.
bool not_monotone(const KelMergeSearch *s) {
  // Walks the branches in slot order and remembers the first direction of change. Equal neighbours
  // set no direction: 0.2, 0.2, 0.5 passes as rising, and a following 0.4 makes the result true.
  int direction = 0;
  double previous = 0;
  for (int32_t j = 0; j < s->branchCount; ++j) {
    const double *r = s->branchTable + static_cast<int64_t>(j) * s->rowWidth;
    double ratio;
    if (s->classCount == 0) {
      ratio = r[1] > 0 ? r[2] / r[1] : 0;
    } else {
      const double wt = kel_hier_row_weight(s, r);
      // An event class outside the valid range falls back to class 0.
      const int32_t e = s->eventClass >= 0 && s->eventClass < s->classCount ? s->eventClass : 0;
      ratio = wt > 0 ? r[2 * e + 1] / wt : 0;
    }
    if (j > 0 && ratio != previous) {
      const int d = ratio > previous ? 1 : -1;
      if (direction == 0) direction = d;
      else if (d != direction) return true;
    }
    previous = ratio;
  }
  return false;
}

// Scores the current partition and saves it if the selection rule accepts it. It needs
// branchCount, assignment and branchTable to agree; callers have already checked the branch sizes.
// A partition that fails the monotone test is passed over without an error and leaves no trace in
// bestByBranches.
int hier_worth(KelMergeSearch *s, int32_t *saved) {
  if (saved != nullptr) *saved = 0;
  const int32_t b = s->branchCount;
  if ((s->flags & KEL_HIER_MONOTONE) && not_monotone(s)) return 0;
  double worth = 0, logworth = 0, rank = 0;
  int rc = worth_fun(s, b, nullptr, &worth);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel_hier_rank_value(s, b, worth, &logworth, &rank);
  if (rc != 0) return DSUP_TRACE(rc);
  bool save = false;
  // Until something is kept, any partition with a positive rank is taken; the selection mode only
  // decides about replacing it.
  if (s->savedBranches == 0) {
    save = rank > 0;
  } else {
    switch (s->selectionMode) {
      case 0:
        // Mode 0 replaces the kept partition whenever the merge that led to the current one was
        // cheap enough, even after an earlier costly merge.
        save = !wzmis(s->lastMergeCost) && s->lastMergeCost <= s->mergeThreshold;
        break;
      case 1:
        // Mode 1 stops at the first merge above the threshold: frozen then blocks all later
        // replacements, however cheap their merges are.
        if (s->frozen) break;
        if (wzmis(s->lastMergeCost) || s->lastMergeCost <= s->mergeThreshold) save = true;
        else s->frozen = 1;
        break;
      case 2:
        // Mode 2 trades rank for fewer branches. With 5 branches kept at rank 10 and a threshold
        // of 0.05, a 3-branch partition of rank 9.2 loses 0.08 of the rank, within the allowed
        // 0.05 * 2 = 0.1, and replaces it. At equal size only a strictly higher rank wins.
        if (b == s->savedBranches) save = rank > s->savedValue;
        else save = (s->savedValue - rank) / s->savedValue <= s->mergeThreshold * (s->savedBranches - b);
        break;
      default:
        break;
    }
  }
  // Records the best rank per size whether or not the partition is saved. The bound on b also
  // keeps the index inside the array.
  if (b <= s->maxBranches && rank > s->bestByBranches[b - 2]) s->bestByBranches[b - 2] = rank;
  if (save) {
    // savedValue keeps the rank from the search table. kel_hier_worth_save gets its figures by
    // value, so a rank recomputed there from validation data does not influence later selection.
    s->savedBranches = b;
    s->savedValue = rank;
    rc = kel_hier_worth_save(s, worth, logworth, rank);
    if (rc != 0) return DSUP_TRACE(rc);
    if (saved != nullptr) *saved = 1;
  }
  return 0;
}

// ----- exhaustive enumeration ----------------------------------------------------------------------
// First string of n places with exactly b values: zeros, then 1 .. b-1 in the last places.
void exhaust_first(int32_t *a, int32_t n, int32_t b) {
  // For n = 5 and b = 3 this gives 0 0 0 1 2. It needs n >= b, or the index n - b + v could fall
  // before the array.
  for (int32_t i = 0; i < n; ++i) a[i] = 0;
  for (int32_t v = 1; v < b; ++v) a[n - b + v] = v;
}

// Next string in lexicographic order whose values first appear in order and all of 0 .. b-1
// occur; contiguous strings only step by 0 or 1.  False after the last.
bool exhaust_next(int32_t *a, int32_t n, int32_t b, bool contiguous) {
  // Place 0 is never raised, so branch 0 is always the one holding the first atom, and a partition
  // cannot come up again under other branch numbers. With n = 4 and b = 3, 0 0 1 2 is followed by
  // 0 1 0 2, or by 0 1 1 2 when contiguous.
  for (int32_t i = n - 1; i >= 1; --i) {
    int32_t prefix_max = 0;
    for (int32_t j = 0; j < i; ++j) prefix_max = a[j] > prefix_max ? a[j] : prefix_max;
    const int32_t limit = contiguous ? a[i - 1] + 1 : prefix_max + 1;
    const int32_t v = a[i] + 1;
    if (v > limit || v > b - 1) continue;
    const int32_t top = v > prefix_max ? v : prefix_max;
    const int32_t need = b - 1 - top;
    // Raising this place must leave enough places to its right for the values not yet used;
    // otherwise a branch would end up empty.
    if (n - 1 - i < need) continue;
    a[i] = v;
    // The places after the raised one get the smallest fill allowed, and the missing values go in
    // rising order at the very end, which makes this the next string and skips none.
    for (int32_t j = i + 1; j < n - need; ++j) a[j] = contiguous ? v : 0;
    for (int32_t k = 1; k <= need; ++k) a[n - need - 1 + k] = top + k;
    return true;
  }
  return false;
}

// Sets branchCount along with the rows because hier_worth reads both. The small flags are not
// refreshed, so the exhaustive path measures branch sizes from the rows instead.
void rebuild_branches(KelMergeSearch *s, int32_t b) {
  s->branchCount = b;
  kel_hier_rebuild_branches(s, s->atomTable, s->branchTable, b);
}

// Scores the current assignment for b branches when no branch is below the minimum size.
int exhaust_visit(KelMergeSearch *s, int32_t b) {
  rebuild_branches(s, b);
  for (int32_t j = 0; j < b; ++j)
    if (kel_hier_row_count(s, row(s->branchTable, s, j)) < s->minBranchSize) return 0;
  return hier_worth(s, nullptr);
}

// The time limit of the exhaustive enumeration (kel_hier_set_deadline), one per thread: the
// inputs of a node may be searched on worker threads at once.
thread_local double g_deadline = 0;
// Once set it stays set until the next kel_hier_set_deadline on this thread, so every later search
// on the thread sees the limit as passed.
thread_local bool g_deadline_passed = false;
thread_local int64_t g_visits = 0;
constexpr int64_t kVisitsPerClock = 4096;  // assignments scored between two readings of the clock

// A limit of zero or less means no limit. After the limit has passed the clock is not read again.
bool past_deadline() {
  if (g_deadline <= 0) return false;
  if (!g_deadline_passed && wzdttme() >= g_deadline) g_deadline_passed = true;
  return g_deadline_passed;
}

// Scores an assignment; 1 once the time limit has passed (the walk stops, keeping the best).
int visit_scored(KelMergeSearch *s, int32_t b, void *) {
  // The counter runs on across inputs, so many short searches together still reach a clock
  // reading. Only every 4096th assignment can stop the walk.
  if (++g_visits % kVisitsPerClock == 0 && past_deadline()) return 1;
  return exhaust_visit(s, b);
}

int hier_exhaustive(KelMergeSearch *s) {
  const int rc = kel_hier_exhaustive_walk(s, visit_scored, nullptr);
  // A 1 caused by the time limit is a normal end, because the best partition so far is already in
  // the rule. Any other nonzero code is passed on.
  return rc == 1 && g_deadline_passed ? 0 : rc;
}

// ----- heuristic -----------------------------------------------------------------------------------
void move_branch_slot(KelMergeSearch *s, int32_t from, int32_t to) {
  // Copies only the row and its small flag; the caller has to renumber the assignment to match.
  std::memcpy(row(s->branchTable, s, to), row(s->branchTable, s, from), sizeof(double) * s->rowWidth);
  s->smallFlags[to] = s->smallFlags[from];
}

// 1 when no pair could be merged.
int hier_merge(KelMergeSearch *s) {
  // Merges the cheapest permitted pair: finds it, updates the small-weight bookkeeping from the
  // old rows, adds the rows, then closes the gap in the numbering. When it returns 1 the partition
  // is unchanged.
  const int32_t b = s->branchCount, mb = s->missingBranch;
  double best = DBL_MAX;
  int32_t bi = -1, bj = -1;
  auto consider = [&](int32_t i, int32_t j) -> int {
    if (i > j) {
      const int32_t t = i;
      i = j;
      j = t;
    }
    // While small branches exist, only pairs with the required number of them qualify, so small
    // branches are cleared before cheaper merges of large ones are considered.
    if (s->leafStatus != 0 && s->smallFlags[i] + s->smallFlags[j] != s->leafStatus) return 0;
    double cost = DBL_MAX;
    int rc = delta_fun(s, i, j, &cost);
    if (rc != 0) return DSUP_TRACE(rc);
    // The strict comparison lets the first pair examined win a tie.
    if (cost < best) {
      best = cost;
      bi = i;
      bj = j;
    }
    return 0;
  };
  int rc;
  if (!s->ordered) {
    for (int32_t i = 0; i < b; ++i)
      for (int32_t j = i + 1; j < b; ++j)
        if ((rc = consider(i, j)) != 0) return rc;
  } else {
    // The missing branch is stepped over, so the branches on both sides of it still count as
    // neighbours. With the missing branch at 2, the pair 1 and 3 is tried.
    int32_t previous = -1;
    for (int32_t j = 0; j < b; ++j) {
      if (j == mb) continue;
      if (previous >= 0 && (rc = consider(previous, j)) != 0) return rc;
      previous = j;
    }
    // Missing values have no place in the order, so their branch may join any other.
    if (mb >= 0)
      for (int32_t j = 0; j < b; ++j)
        if (j != mb && (rc = consider(mb, j)) != 0) return rc;
  }
  if (bi < 0) return 1;
  int32_t k = bi, r = bj;
  // k survives and r is removed. If the missing branch is the lower of the two, the other one must
  // survive so that the merged branch keeps its place in the order.
  if (s->ordered && k == mb) {
    k = bj;
    r = bi;
  }
  if (s->selectionMode == 0 || s->selectionMode == 1) {
    double cost = best;
    // For the p-value criteria the raw cost becomes a -log10 p-value of the two-branch comparison,
    // putting it on the scale on which the threshold is compared. A capped result becomes KEL_CAP.
    if (s->criterion == KEL_CRIT_PCHISQ || s->criterion == KEL_CRIT_PF) {
      const double wsum = kel_hier_row_weight(s, row(s->branchTable, s, k)) + kel_hier_row_weight(s, row(s->branchTable, s, r));
      rc = pvalue_fun(s, 2, wsum, best, &cost);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 1) cost = KEL_CAP;
    }
    s->lastMergeCost = cost;
  }
  // Both counts have to be read before the rows are added below, since row k then holds the sum.
  const double nk = kel_hier_row_count(s, row(s->branchTable, s, k));
  const double nr = kel_hier_row_count(s, row(s->branchTable, s, r));
  int32_t merged_small = 0;
  if (s->leafStatus != 0) {
    // A branch that is not small enters with the minimum size, so any pair containing one reaches
    // the minimum. With a minimum of 50, small branches of 20 and 10 give 30, stay small and put
    // 30 back into smallWeight.
    const double merged = (s->smallFlags[k] ? nk : s->minBranchSize) + (s->smallFlags[r] ? nr : s->minBranchSize);
    if (s->smallFlags[k]) s->smallWeight -= nk;
    if (s->smallFlags[r]) s->smallWeight -= nr;
    if (s->smallWeight <= s->smallTolerance) s->smallWeight = 0;
    if (merged < s->minBranchSize) {
      merged_small = 1;
      s->smallWeight += merged;
    }
  }
  double *rk = row(s->branchTable, s, k);
  const double *rr = row(s->branchTable, s, r);
  for (int32_t c = 0; c < s->rowWidth; ++c) rk[c] += rr[c];
  s->smallFlags[k] = merged_small;
  for (int32_t i = 0; i < s->atomCount; ++i)
    if (s->assignment[i] == r) s->assignment[i] = k;
  // Ordered branches all shift down by one to keep their sequence. Otherwise only the last slot
  // moves into the gap: of 5 branches with r = 2, slot 4 becomes 2. There k is below r, so the
  // surviving branch is never the one moved.
  if (s->ordered) {
    for (int32_t i = 0; i < s->atomCount; ++i)
      if (s->assignment[i] > r) s->assignment[i] -= 1;
    for (int32_t j = r + 1; j < b; ++j) move_branch_slot(s, j, j - 1);
  } else if (r != b - 1) {
    for (int32_t i = 0; i < s->atomCount; ++i)
      if (s->assignment[i] == b - 1) s->assignment[i] = r;
    move_branch_slot(s, b - 1, r);
  }
  s->branchCount = b - 1;
  // Has to follow the update of branchCount and the small flags, because leaf_status reads both.
  s->leafStatus = leaf_status(s);
  // Once merged, the missing atom no longer has a branch to itself, which -1 records. Otherwise
  // its branch number is looked up again after the renumbering.
  if (mb >= 0) s->missingBranch = (k == mb || r == mb) ? -1 : s->assignment[s->missingAtom];
  return 0;
}

void add_row(KelMergeSearch *s, double *to, const double *from, double sign) {
  for (int32_t c = 0; c < s->rowWidth; ++c) {
    to[c] += sign * from[c];
    // Repeated adding and subtracting leaves tiny remainders; clearing them keeps an emptied cell
    // at exactly zero.
    if (std::fabs(to[c]) < KEL_SMALL) to[c] = 0;
  }
}

// Sweeps over the atoms and moves each to the branch its kernel prefers. Rows are updated at once,
// so later atoms in the same sweep are judged against the changed branches. The number of branches
// stays the same.
int hier_reassign(KelMergeSearch *s) {
  const int32_t b = s->branchCount, n = s->atomCount;
  for (int32_t pass = 0; pass < s->maxPasses; ++pass) {
    int32_t moved = 0;
    for (int32_t j = 0; j < n; ++j) {
      const int32_t f = s->assignment[j];
      const double *ar = row(s->atomTable, s, j);
      double *fr = row(s->branchTable, s, f);
      const double na = kel_hier_row_count(s, ar);
      // The source branch must still reach the minimum without the atom: with a minimum of 50, an
      // atom of 15 cannot leave a branch of 60. A branch already below the minimum therefore loses
      // no atoms, and with a positive minimum none is emptied.
      if (kel_hier_row_count(s, fr) - na < s->minBranchSize) continue;
      int32_t first = 0, last = b - 1;
      // In an ordered search only an atom at the edge of its branch may move, and only to the
      // adjoining branch, so branches remain unbroken runs. The missing atom is exempt and may go
      // to any branch.
      if (s->ordered && j != s->missingAtom) {
        const bool down = j > 0 && s->assignment[j - 1] < f && f - 1 != s->missingBranch;
        const bool up = j + 1 < n && j + 1 != s->missingAtom && s->assignment[j + 1] > f && f + 1 != s->missingBranch;
        if (!down && !up) continue;
        first = down ? f - 1 : f;
        last = up ? f + 1 : f;
        if (s->missingAtom >= 0 && s->assignment[s->missingAtom] == f &&
            fr[1] - row(s->atomTable, s, s->missingAtom)[1] - ar[1] <= KEL_SMALL)
          continue;
      }
      int32_t to = f;
      int rc = assign_fun(s, j, first, last, &to);
      if (rc != 0) return DSUP_TRACE(rc);
      if (to == f || to < 0 || to >= b) continue;
      double *tr = row(s->branchTable, s, to);
      add_row(s, tr, ar, 1.0);
      add_row(s, fr, ar, -1.0);
      s->assignment[j] = to;
      ++moved;
      // A small target adds the atom's count to smallWeight, and its whole count leaves again once
      // it reaches the minimum. A small branch of 40 that gains 15 with a minimum of 50 takes
      // smallWeight from 40 to 55 and then to 0.
      if (s->smallWeight > 0 && s->smallFlags[to]) {
        s->smallWeight += na;
        const double nt = kel_hier_row_count(s, tr);
        if (nt >= s->minBranchSize) {
          s->smallFlags[to] = 0;
          s->smallWeight -= nt;
          if (s->smallWeight <= s->smallTolerance) s->smallWeight = 0;
          s->leafStatus = s->smallWeight < s->minBranchSize ? (s->smallWeight > 0 ? 1 : 0) : leaf_status(s);
        }
      }
    }
    if (moved == 0) break;
  }
  return 0;
}

// Alternates merging and reassigning from one branch per atom down to two, scoring on the way.
// With 6 atoms, a limit of 4 and no small branches, the partitions of 4, 3 and 2 branches are
// scored.
int hier_heuristic(KelMergeSearch *s) {
  while (s->branchCount >= 2) {
    int rc;
    if (s->branchCount <= s->maxBranches && s->leafStatus == 0 && (rc = hier_worth(s, nullptr)) != 0)
      return DSUP_TRACE(rc);
    if (s->branchCount <= 2) break;
    rc = hier_merge(s);
    // No mergeable pair is an ordinary end of the search, not an error.
    if (rc == 1) break;
    if (rc != 0) return DSUP_TRACE(rc);
    if ((rc = hier_reassign(s)) != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// ----- save of a partition into the rule --------------------------------------------------------------
// Rule branch (1-based) of partition branch p: nominal partitions move a missing atom that is alone
// in a branch other than the last to the end.
int32_t rule_branch(const KelMergeSearch *s, int32_t p, int32_t alone) {
  // With 4 branches and the missing atom alone in partition branch 1, partition branches 0, 1, 2,
  // 3 become rule branches 1, 4, 2, 3. alone = -1 means plain p + 1.
  if (alone < 0 || p < alone) return p + 1;
  return p == alone ? s->branchCount : p;
}

// Writes each branch's share of the non-missing weight and the branch with the largest share. The
// missing atom's weight is taken out of both the total and its own branch, so the shares add up to
// 1.
int save_distribution(KelMergeSearch *s, int32_t alone) {
  const int32_t b = s->branchCount;
  const double *missing_row = s->missingAtom >= 0 ? row(s->atomTable, s, s->missingAtom) : nullptr;
  const double mw = missing_row ? kel_hier_row_weight(s, missing_row) : 0;
  const int32_t mbranch = s->missingAtom >= 0 ? s->assignment[s->missingAtom] : -1;
  const double f = s->totalWeight - mw;
  int32_t code = 0;
  int rc = KelRuleAbnormalIfNoProportion(s->rule, &code);
  if (rc < 0) return DSUP_TRACE(rc);
  double all = 0, largest = -1;
  int32_t largest_branch = 1;
  for (int32_t p = 0; p < b; ++p) {
    double wp = kel_hier_row_weight(s, row(s->branchTable, s, p));
    if (p == mbranch) wp -= mw;
    all += wp;
    const int32_t rb = rule_branch(s, p, alone);
    if (code < 3 && (rc = kel124(s->rule, rb, f > 0 ? wp / f : 0)) != 0) return DSUP_TRACE(rc);
    // On equal weight the lower rule branch wins; this has to be tested explicitly because
    // rule_branch can reorder the branches.
    if (wp > largest || (wp == largest && rb < largest_branch)) {
      largest = wp;
      largest_branch = rb;
    }
  }
  // A consistency check that only logs: the branch weights should add up to the non-missing total
  // within a relative 1e-05.
  if (std::fabs(all - f) >= 1e-05 * std::fabs(f) && !dsup_worker_note()) {
    xpslog("kelhier 804: all=%10g not equal to f=%10g = %g - %g", all, f, s->totalWeight, mw);
    xpslog(" atoms = %i, branches = %i miss a=%I m=%i%n", s->atomCount, b, s->missingAtom, mbranch);
  }
  rc = kel126(s->rule, largest_branch, all > 0 ? largest / all : 0);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Turns each change of branch between neighbouring atoms into a cut point, in rising order, and
// then places the missing values. It relies on branches being unbroken runs, which merging,
// reassigning and the contiguous walk all preserve.
int save_ordered(KelMergeSearch *s) {
  const int32_t n = s->atomCount, ma = s->missingAtom;
  if (ma >= 0 && ma != n - 1 && !dsup_worker_note()) xpslog("4261: atom missing=%i, n atoms=%i", ma, n);
  const int32_t last = ma >= 0 ? n - 1 : n;  // atoms in the order (the last atom left out when missing)
  const int32_t mbranch = ma >= 0 ? s->assignment[ma] : -1;
  int rc = kel120(s->rule, s->inputPosition, "<");
  if (rc != 0) return DSUP_TRACE(rc);
  bool placed = false;
  int32_t rule_b = 1;
  for (int32_t i = 1; i < last; ++i) {
    if (s->assignment[i] == s->assignment[i - 1]) continue;
    double cut;
    // Kind 1 cuts at the lower value of the right-hand atom. Otherwise the cut lies midway across
    // the gap: an upper value of 3 followed by a lower value of 5 gives 4. A set precision takes
    // priority over rounding.
    if (s->inputKind == 1) {
      cut = s->lowerValues[i];
      rc = kel121(s->rule, cut, -1);
    } else {
      cut = 0.5 * (s->upperValues[i - 1] + s->lowerValues[i]);
      if (s->cutPrecision >= 0) rc = kel12d(s->rule, cut, s->cutPrecision, -1);
      else if (s->cutRounding != 0) rc = kel12c(s->rule, cut, s->lowerValues[i], -1);
      else rc = kel121(s->rule, cut, -1);
    }
    if (rc != 0) return DSUP_TRACE(rc);
    ++rule_b;
    // rule_b counts the cuts written so far plus one, so it is the rule branch that starts at this
    // atom. Missing values that share it are assigned there once.
    if (!placed && ma >= 0 && s->assignment[i] == mbranch) {
      if ((rc = kel123(s->rule, rule_b)) != 0) return DSUP_TRACE(rc);
      placed = true;
    }
  }
  // The loop starts at atom 1 and cannot notice that missing values share the first branch, so
  // that case is handled here. If they share no branch, a cut with a missing value gives them
  // their own.
  if (ma >= 0 && !placed) {
    if (last > 0 && s->assignment[0] == mbranch) rc = kel123(s->rule, 1);
    else rc = kel121(s->rule, dsup_missing(), -1);
    if (rc != 0) return DSUP_TRACE(rc);
  } else if (s->missingPolicy == MISSING_POLICY_SEPARATE) {
    if ((rc = kel121(s->rule, dsup_missing(), -1)) != 0) return DSUP_TRACE(rc);
  }
  rc = kel122(s->rule, -1);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Assigns every category to the rule branch of its atom. The extra branch b + 1 for missing values
// is added only when they have no atom of their own and the policy keeps them separate; it is the
// one held back in hier_init.
int save_nominal(KelMergeSearch *s, int32_t alone) {
  const int32_t b = s->branchCount, ma = s->missingAtom;
  const bool extra = ma < 0 && s->missingPolicy == MISSING_POLICY_SEPARATE;
  int rc = kel114(s->rule, s->inputPosition, extra ? b + 1 : b);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t c = 0; c < s->categoryMapLength; ++c) {
    const int32_t atom = s->categoryToAtom[c];
    // Categories without an atom get no entry. The missing atom is left out here because its
    // branch is set separately below.
    if (atom < 0 || atom >= s->atomCount || atom == ma) continue;
    if ((rc = kel115(s->rule, rule_branch(s, s->assignment[atom], alone), c)) != 0) return DSUP_TRACE(rc);
  }
  if (ma >= 0) rc = kel123(s->rule, rule_branch(s, s->assignment[ma], alone));
  else if (extra) rc = kel123(s->rule, b + 1);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel116(s->rule);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

}  // namespace

// Visits partitions from the largest permitted size down to 2 and stops at the first nonzero
// result of visit. The strings are built directly in s->assignment, so the visitor reads the
// partition there and must leave it unchanged, as the next string is derived from it.
int kel_hier_exhaustive_walk(KelMergeSearch *s, int (*visit)(KelMergeSearch *, int32_t, void *), void *arg) {
  const int32_t n = s->atomCount;
  const bool contiguous = s->categoryCount <= 0;
  const bool apart = contiguous && s->missingAtom > 0;  // the missing atom is the last atom
  int32_t *a = s->assignment;
  for (int32_t b = s->maxBranches < n ? s->maxBranches : n; b >= 2; --b) {
    int rc;
    if (!apart) {
      exhaust_first(a, n, b);
      do {
        if ((rc = visit(s, b, arg)) != 0) return rc;
      } while (exhaust_next(a, n, b, contiguous));
      continue;
    }
    const int32_t m = n - 1;  // the other atoms
    // First case: missing values alone in branch b - 1, with the other atoms filling the remaining
    // b - 1 branches. For 4 atoms including the missing one and b = 2 this gives a single
    // partition.
    if (m >= b - 1) {
      s->missingBranch = b - 1;
      exhaust_first(a, m, b - 1);
      do {
        a[m] = b - 1;
        if ((rc = visit(s, b, arg)) != 0) return rc;
      } while (exhaust_next(a, m, b - 1, contiguous));
    }
    // Second case: the other atoms fill all b branches and the missing atom joins each in turn. In
    // the same example the 2 splits of 3 atoms, times 2 branches, give 4 more partitions.
    if (m >= b) {
      s->missingBranch = -1;
      exhaust_first(a, m, b);
      do {
        for (int32_t k = 0; k < b; ++k) {
          a[m] = k;
          if ((rc = visit(s, b, arg)) != 0) return rc;
        }
      } while (exhaust_next(a, m, b, contiguous));
    }
  }
  return 0;
}

// ----- shared steps ------------------------------------------------------------------------------------
double kel_hier_row_count(const KelMergeSearch *s, const double *r) {
  // Counts sit in the even columns and weights in the odd ones. Branch size limits use the count;
  // shares and statistics use the weight.
  if (s->classCount == 0) return r[0];
  double n = 0;
  for (int32_t k = 0; k < s->classCount; ++k) n += r[2 * k];
  return n;
}

double kel_hier_row_weight(const KelMergeSearch *s, const double *r) {
  if (s->classCount == 0) return r[1];
  double n = 0;
  for (int32_t k = 0; k < s->classCount; ++k) n += r[2 * k + 1];
  return n;
}

// Sums atom rows by the current assignment, whose values must lie in 0..b-1, into a table with
// room for b rows. The tables are arguments so that validation rows can be summed over the same
// partition.
void kel_hier_rebuild_branches(const KelMergeSearch *s, const double *atoms, double *branches, int32_t b) {
  const int32_t w = s->rowWidth;
  std::memset(branches, 0, sizeof(double) * static_cast<size_t>(b) * w);
  for (int32_t i = 0; i < s->atomCount; ++i) {
    double *to = branches + static_cast<int64_t>(s->assignment[i]) * w;
    const double *from = atoms + static_cast<int64_t>(i) * w;
    for (int32_t c = 0; c < w; ++c) to[c] += from[c];
  }
}

// Derives the figure by which partitions are compared. Without adjust flags it is the worth
// itself; otherwise the -log10 p-value, further corrected when the Kass flag is set.
int kel_hier_rank_value(KelMergeSearch *s, int32_t b, double worth, double *logworth, double *rank) {
  *logworth = worth;
  if (s->adjustFlags != 0) {
    // Written as a negation so that a NaN worth also gives 0 instead of reaching the p-value
    // kernel.
    if (!(worth > 0)) {
      *logworth = 0;
    } else {
      int rc = pvalue_fun(s, b, s->totalWeight, worth, logworth);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 1) *logworth = KEL_CAP;
    }
  }
  double adjusted = *logworth;
  if ((s->adjustFlags & KEL_ADJ_KASS) && b <= s->maxBranches) {
    // The multiplier for b branches sits at index b - 2; without a table it is 1.
    const double m = s->bonferroniByBranches != nullptr ? s->bonferroniByBranches[b - 2] : 1.0;
    int rc = kel401(worth, s->adjustFlags, s->criterion, s->inputKind, b, s->classCount, s->levelCount,
                    s->missingAtom >= 0, s->totalWeight, m, *logworth, &adjusted);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  *rank = s->adjustFlags != 0 ? adjusted : worth;
  return 0;
}

// Writes the current partition into the rule: branch shares first, then the assignment of values,
// then the statistics. The branch numbers of the first two steps must agree, so both receive the
// same alone.
int kel_hier_worth_save(KelMergeSearch *s, double worth, double logworth, double rank) {
  int rc = kel108(s->rule);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t alone = -1;
  if (is_nominal(s) && s->missingAtom >= 0) {
    const int32_t mb = s->assignment[s->missingAtom];
    bool shares = false;
    // The missing atom's branch moves to the end only if no other atom shares it and it is not
    // already last; otherwise the numbering stays as it is.
    for (int32_t i = 0; i < s->atomCount; ++i)
      if (i != s->missingAtom && s->assignment[i] == mb) shares = true;
    if (!shares && mb != s->branchCount - 1) alone = mb;
  }
  if ((rc = save_distribution(s, alone)) != 0) return DSUP_TRACE(rc);
  rc = is_nominal(s) ? save_nominal(s, alone) : save_ordered(s);
  if (rc != 0) return DSUP_TRACE(rc);
  // With validation data the same partition is summed and scored again, and the statistics stored
  // below are those figures instead of the ones from the search.
  if (s->validationAtomTable != nullptr && s->validationBranchTable != nullptr) {
    kel_hier_rebuild_branches(s, s->validationAtomTable, s->validationBranchTable, s->branchCount);
    const double *second = family_of(s->criterion) == FAMILY_WOE ? nullptr : s->validationBranchTable;
    if ((rc = worth_fun(s, s->branchCount, second, &worth)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel_hier_rank_value(s, s->branchCount, worth, &logworth, &rank)) != 0) return DSUP_TRACE(rc);
  }
  if ((rc = kel127(s->rule, rank, KEL_RULE_STAT_WORTH)) != 0) return DSUP_TRACE(rc);
  if (s->adjustFlags != 0 && (rc = kel127(s->rule, logworth, KEL_RULE_STAT_RAW_WORTH)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel127(s->rule, worth, KEL_RULE_STAT_TEST)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel12a(s->rule)) != 0) return DSUP_TRACE(rc);
  if (s->tagA >= 0 && (rc = kel12f(s->rule, s->tagA)) != 0) return DSUP_TRACE(rc);
  if (s->tagB >= 0 && (rc = kel12g(s->rule, s->tagB)) != 0) return DSUP_TRACE(rc);
  return 0;
}

// Runs the whole search for one input. The caller owns all arrays: assignment and small_flags need
// an entry per atom, branch_table a row per atom. The result is left in rule and best_by_branches.
int kel400(void *work_block, void *table, void *validation_table, KelRule *rule, int32_t criterion,
           int32_t input_position, int32_t tag_a, int32_t tag_b, int32_t max_branches, double min_branch_size,
           int32_t exhaustive, int32_t adjust_flags, int32_t cut_rounding, int32_t cut_precision,
           int32_t selection_mode, double merge_threshold, int32_t *small_flags, int32_t *assignment,
           double *branch_table, double *validation_branch_table, const double *class_factors, int32_t event_class,
           int32_t mode, double mode_value, double *best_by_branches, const double *bonferroni_by_branches) {
  KelMergeSearch s;
  std::memset(&s, 0, sizeof(s));
  if (table == nullptr || rule == nullptr || small_flags == nullptr || assignment == nullptr ||
      branch_table == nullptr || best_by_branches == nullptr || max_branches < 1)
    return DSUP_RAISE(388);
  s.workBlock = work_block;
  s.table = table;
  s.validationTable = validation_table;
  s.rule = rule;
  s.criterion = criterion;
  s.inputPosition = input_position;
  s.tagA = tag_a;
  s.tagB = tag_b;
  s.maxBranches = max_branches;
  s.minBranchSize = min_branch_size;
  // Adjustments are defined on p-values, so the flags are dropped for all other criteria, which
  // are then ranked by their plain worth.
  s.adjustFlags = (criterion == KEL_CRIT_PCHISQ || criterion == KEL_CRIT_PF) ? adjust_flags : 0;
  s.cutRounding = cut_rounding;
  s.cutPrecision = cut_precision;
  s.selectionMode = selection_mode;
  s.mergeThreshold = merge_threshold > 0 ? merge_threshold : MERGE_THRESHOLD_DEFAULT;
  s.smallFlags = small_flags;
  s.assignment = assignment;
  s.branchTable = branch_table;
  s.validationBranchTable = validation_branch_table;
  s.classFactors = class_factors;
  s.eventClass = event_class;
  s.mode = mode;
  s.modeValue = mode_value;
  s.bestByBranches = best_by_branches;
  s.bonferroniByBranches = bonferroni_by_branches;
  int rc = hier_init(&s);
  if (rc != 0) return DSUP_TRACE(rc);
  // This path comes before the family and work block checks, so neither is required for it.
  if (s.flags & KEL_HIER_BINARY) {
    rc = kel_hier_binary(&s);
    return rc != 0 ? DSUP_TRACE(rc) : 0;
  }
  // Criteria without a merge cost and a worth of partitions cannot be searched here.
  if (family_of(criterion) == FAMILY_NONE) return DSUP_RAISE(387);
  if (work_block == nullptr) return DSUP_RAISE(388);
  // If the time limit has already passed, an exhaustive request is served by the heuristic, so the
  // input still gets searched.
  rc = exhaustive && !past_deadline() ? hier_exhaustive(&s) : hier_heuristic(&s);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Returns 0 without writing worth when there is no work block or no criterion family, so callers
// should set worth beforehand.
int kel_hier_worth_of(KelMergeSearch *s, int32_t branches, double *worth) {
  if (s->workBlock == nullptr || family_of(s->criterion) == FAMILY_NONE) return 0;
  return worth_fun(s, branches, nullptr, worth);
}

// Has to be called on the thread that runs the search, since the limit is kept per thread. It also
// clears the passed mark left by an earlier limit.
void kel_hier_set_deadline(double deadline) {
  g_deadline = deadline;
  g_deadline_passed = false;
}

// Reports only what a clock reading has noticed; a limit that ran out since the last reading still
// gives false.
bool kel_hier_deadline_passed() { return g_deadline_passed; }
