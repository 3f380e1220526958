// Branch shares, largest branch and missing-value branch of a rule, from the binned table or the
// node sample that its search read.
#define DSUP_MODULE "sylsrch"
#include <cmath>
#include <cstring>
#include <vector>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/tasks/sylsrch.h"
#include "syl/tasks/syltsmp.h"

namespace {

// Tallies the weight that a rule sends to its branches, plus one extra slot for missing values,
// and writes shares, largest branch and missing-value branch back into the rule. syl232 drives
// this: it settles the missing-value policy, has one of two readers fill the tallies from a binned
// table or a node sample, then derives the results. Both readers add into arrays that syl232 owns
// and ask the rule itself where a value belongs. A class count of 0 stands for an interval target
// throughout and selects the array layout. The largest branch must be settled before the
// nearest-branch choice, which falls back on it.
constexpr uint32_t kModelIntervalTarget = 0x1000;
constexpr double kNearTie = 4.547473508864643e-13;

// Traces negative codes and 1 to 3; zero and codes above 3 go back unchanged.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool is_missing(double v) {
  uint64_t bits;
  // Copies the bits because the missing test works on the bit pattern, and a pointer cast would
  // break the aliasing rules.
  std::memcpy(&bits, &v, 8);
  return vek_is_missing_bits(bits);
}

// Slot of a value in the per-branch arrays: the branch - 1, or the missing slot (branches).
int place(const KelRule *rule, double x, int32_t branches, int32_t *slot) {
  int32_t b = -1;
  // A value the rule does not assign is no error: a return of 1, or a branch outside 1 to
  // branches, counts as missing. With 3 branches, branch 3 gives slot 2 and branch 4 gives slot 3,
  // the missing slot.
  const int rc = kel099(rule, x, &b);
  if (rc < 0) return DSUP_TRACE(rc);
  *slot = rc == 1 || b < 1 || b > branches ? branches : b - 1;
  return 0;
}

// Adds a bin or row: class weights (width classes) or weight and target sum.
void add(double *weights, double *sums, int32_t classes, int32_t slot, const double *class_weights, double weight,
         double sum) {
  if (classes > 0) {
    // One row of classes cells per slot: with 3 classes, slot 2 and class 1 land in cell 7. The
    // sums are not touched here, so they may be null for a class target.
    for (int32_t k = 0; k < classes; ++k) weights[static_cast<int64_t>(slot) * classes + k] += class_weights[k];
  } else {
    weights[slot] += weight;
    sums[slot] += sum;
  }
}

}  // namespace

int syl_srch_missing_tdxy(KelContext *, int32_t classes, KelRule *rule, void *table, void *, double *sums,
                          double *weights) {
  int32_t kind = 0, branches = 0;
  int rc = kel103(rule, &kind, nullptr, nullptr, &branches, nullptr, nullptr);
  if (rc != 0) return pass(rc);
  rc = KelTdxyPrepSplitSearch(table, nullptr, nullptr, nullptr, nullptr);
  // Ends with 1 before anything is tallied; syl232 stops on any nonzero code, so the rule's shares
  // and branches stay as they were.
  if (rc == KEL_TDXY_NOTHING) return 1;
  if (rc != 0) return pass(rc);
  if ((rc = KelTdxyMissUnHide(table)) != 0) return pass(rc);
  // The starting value matches no bin index, so without a reported missing bin every bin is placed
  // through the rule.
  int32_t bins = 0, missing_bin = INT32_MIN;
  int32_t *map = nullptr;
  double *lower = nullptr, *upper = nullptr, *cells = nullptr;
  rc = KelTdxyGetResult(table, &bins, nullptr, nullptr, &missing_bin, &map, &lower, &upper, &cells);
  if (rc != 0) return pass(rc);
  // A class table's bin is a row of (count, weight) per class; an interval table's row holds count,
  // weight, sum and sum of squares.
  const int32_t width = classes > 0 ? 2 * classes : 4;
  std::vector<double> class_weights(static_cast<size_t>(classes > 0 ? classes : 1), 0.0);
  std::vector<uint8_t> seen;
  if (kind == KEL_RULE_NOMINAL) seen.assign(static_cast<size_t>(bins > 0 ? bins : 1), 0);
  for (int32_t b = 0; b < bins; ++b) {
    const double *row = cells + static_cast<int64_t>(b) * width;
    int32_t slot = branches;
    if (b != missing_bin) {
      if (kind == KEL_RULE_NOMINAL) {
        const int32_t level = map != nullptr ? map[b] : b;
        // Bins that share a mapped level count once: with a map of 0, 1, 1 the third bin is
        // skipped. Negative levels are skipped too. The missing bin never gets here, so its weight
        // is kept whatever its map entry.
        if (level < 0 || (level < bins && seen[static_cast<size_t>(level)])) continue;
        if (level < bins) seen[static_cast<size_t>(level)] = 1;
        if ((rc = place(rule, static_cast<double>(b), branches, &slot)) != 0) return rc;
      } else {
        // The midpoint decides for the whole bin: bounds 2 and 4 ask the rule about 3, and all of
        // the bin's weight follows that answer.
        if ((rc = place(rule, (lower[b] + upper[b]) * 0.5, branches, &slot)) != 0) return rc;
      }
    }
    if (classes > 0) {
      // Picks the weights out of the (count, weight) pairs: a row of 10, 12.5, 4, 5 gives 12.5 and
      // 5.
      for (int32_t k = 0; k < classes; ++k) class_weights[static_cast<size_t>(k)] = row[2 * k + 1];
      add(weights, sums, classes, slot, class_weights.data(), 0, 0);
    }
    else add(weights, sums, 0, slot, nullptr, row[1], row[2]);
  }
  return 0;
}

int syl_srch_missing_tsmp(int32_t classes, KelRule *rule, void *sample, void *, double *sums, double *weights) {
  SylSampleTask *s = syl_tsmp_get_ptr(sample);
  if (s == nullptr) return DSUP_RAISE(390);
  int32_t kind = 0, branches = 0;
  int rc = kel103(rule, &kind, nullptr, nullptr, &branches, nullptr, nullptr);
  if (rc != 0) return pass(rc);
  int64_t n = 0;
  double *w = nullptr, *x = nullptr, *y = nullptr;
  rc = syl486(s, &n, &w, nullptr, &x, &y, nullptr);
  if (rc != 0) return pass(rc);
  for (int64_t i = 0; i < n; ++i) {
    int32_t slot = branches;
    // For a rule that is not interval, the value 0 is the missing level and goes to the missing
    // slot without asking the rule. For an interval rule 0 is an ordinary value.
    if (!is_missing(x[i]) && !(kind != KEL_RULE_INTERVAL && x[i] == 0.0))
      if ((rc = place(rule, x[i], branches, &slot)) != 0) return rc;
    const double weight = w != nullptr ? w[i] : 1.0;
    if (classes > 0) {
      const double v = y[i];
      // Written as negated tests so that a NaN target is dropped as well. A row outside the class
      // range adds no weight to any slot; it would otherwise write outside its row of cells.
      if (!(v >= 0) || !(v < classes)) continue;
      weights[static_cast<int64_t>(slot) * classes + static_cast<int32_t>(v)] += weight;
    } else {
      weights[slot] += weight;
      sums[slot] += y[i];
    }
  }
  return 0;
}

int syl232(KelContext *ctx, KelRule *rule, void *data) {
  // The 0 for an interval target is what the readers and the steps below branch on.
  const int32_t classes = (ctx->model_flags & kModelIntervalTarget) ? 0 : ctx->variable_set->targetLevelCount;
  int32_t policy = 0, branches = 0;
  int rc = kel103(rule, nullptr, &policy, nullptr, &branches, nullptr, nullptr);
  if (rc != 0) return pass(rc);
  int32_t abnormal = 0;
  rc = KelRuleAbnormalIfNoProportion(rule, &abnormal);
  if (rc < 0) return DSUP_TRACE(rc);
  const bool fill_shares = abnormal == 1 || abnormal == 2;
  // A rule that distributes missing values has no missing-value branch (and may not be given one).
  int32_t missing_branch = -1;
  // Under the distribute policy the rule is not asked, and the result is set as if it had no
  // missing-value branch. None of the assignments below matches that policy, so none is made.
  rc = policy == SYL_MV_DISTRIBUTE ? 1 : kel101(rule, &missing_branch);
  if (rc < 0) return DSUP_TRACE(rc);
  const bool no_missing_branch = rc == 1;
  // The search left missing values without a branch, so one is chosen by similarity below. If the
  // search did assign one, the policy stays and that branch is kept.
  if (policy == SYL_MV_IN_SEARCH && no_missing_branch) policy = SYL_MV_NEAREST;
  if (branches < 1) return DSUP_RAISE(388);

  KelTdxyPoolAccount account{ctx->pass_pool, 0, 0};
  SylSplitSearchState holder{};
  holder.pool = &account;
  holder.context = ctx;
  // The last slot, index branches, holds the missing values. With 3 branches and 2 classes the
  // weights take 4 * 2 cells, 64 bytes.
  const int64_t slots = static_cast<int64_t>(branches) + 1;
  double *weights = nullptr, *sums = nullptr;
  void *b = nullptr;
  rc = syl_srch_take(&holder, slots * (classes > 0 ? classes : 1) * 8, &b);
  weights = static_cast<double *>(b);
  if (rc == 0 && classes == 0) {
    rc = syl_srch_take(&holder, slots * 8, &b);
    sums = static_cast<double *>(b);
  }
  // Runs once; a break from any step leads to the single release of both buffers below.
  do {
    if (rc != 0) break;
    rc = kel_tdxy_is_table(data) ? syl_srch_missing_tdxy(ctx, classes, rule, data, nullptr, sums, weights)
                                 : syl_srch_missing_tsmp(classes, rule, data, nullptr, sums, weights);
    if (rc != 0) break;
    // Branch weights (class factors applied for a class target).
    std::vector<double> bw(static_cast<size_t>(slots), 0.0);
    if (classes > 0) {
      const double *factors = nullptr;
      void *ct = nullptr;
      if (kel183(ctx->tree, KEL_SLOT_TARGET, &ct) == 0 && ct != nullptr) {
        double *adjusted = nullptr;
        if (kel506(static_cast<KelClassTarget *>(ct), nullptr, nullptr, &adjusted, nullptr, nullptr, nullptr) == 0)
          factors = adjusted;
      }
      for (int64_t s = 0; s < slots; ++s)
        for (int32_t k = 0; k < classes; ++k) {
          double &cell = weights[s * classes + k];
          // Scales the cells in place, missing slot included, so the class proportions compared
          // further down use the same factors as the branch weights. Without factors the weights
          // stand as tallied.
          if (factors != nullptr) cell *= factors[k];
          bw[static_cast<size_t>(s)] += cell;
        }
    } else {
      for (int64_t s = 0; s < slots; ++s) bw[static_cast<size_t>(s)] = weights[s];
    }
    double J = 0;
    // The total leaves out the missing slot, so the shares of the real branches add up to 1.
    for (int32_t s = 0; s < branches; ++s) J += bw[static_cast<size_t>(s)];
    const double K = bw[static_cast<size_t>(branches)];
    // Guards the divisions by J below; the negated test also stops on NaN.
    if (!(J > 0)) {
      rc = DSUP_RAISE(387);
      break;
    }
    int32_t largest = 0;
    rc = kel104(rule, &largest, nullptr);
    if (rc < 0) break;
    if (rc == 1) {
      largest = 1;
      for (int32_t s = 1; s < branches; ++s)
        if (bw[static_cast<size_t>(s)] > bw[static_cast<size_t>(largest - 1)]) largest = s + 1;
      if ((rc = kel126(rule, largest, bw[static_cast<size_t>(largest - 1)] / J)) != 0) break;
    }
    rc = 0;
    if (fill_shares)
      for (int32_t s = 0; s < branches && rc == 0; ++s) rc = kel124(rule, s + 1, bw[static_cast<size_t>(s)] / J);
    if (rc != 0) break;
    if (policy == SYL_MV_FIRST) rc = kel123(rule, 1);
    else if (policy == SYL_MV_LAST) rc = kel123(rule, branches);
    if (rc != 0) break;
    if (policy == SYL_MV_NEAREST && no_missing_branch) {
      int32_t chosen = largest;
      // With no missing weight there is nothing to compare, and the largest branch is used.
      if (K > 0) {
        double best = 0;
        chosen = -1;
        for (int32_t s = 0; s < branches; ++s) {
          const double wb = bw[static_cast<size_t>(s)];
          // An empty branch has no proportions or mean, and dividing by its weight would fail.
          if (!(wb > 0)) continue;
          double value = 0;
          if (classes > 0) {
            for (int32_t k = 0; k < classes; ++k) {
              const double p = weights[static_cast<int64_t>(branches) * classes + k] / K;
              const double q = weights[static_cast<int64_t>(s) * classes + k] / wb;
              // Sums to the squared distance between the two class distributions less the sum of p
              // * p, which is the same for all branches and so cannot change the order. With p =
              // (0.5, 0.5), q = (0.8, 0.2) gives -0.32 and q = (0.5, 0.5) gives -0.5, so the
              // second is nearer.
              value += q * (q - 2 * p);
            }
          } else {
            // Interval target: distance between the branch's sum per weight and that of the
            // missing values.
            value = std::fabs(sums[s] / wb - sums[branches] / K);
          }
          // A later branch must be lower by more than a tiny relative margin, so rounding noise
          // leaves the earlier one in place. The margin uses the absolute value because the class
          // measure can be negative.
          if (chosen < 0 || value < best - kNearTie * std::fabs(best)) {
            best = value;
            chosen = s + 1;
          }
        }
        if (chosen < 0) chosen = largest;
      }
      rc = kel123(rule, chosen);
      if (rc != 0) break;
    }
    rc = syl193(ctx);
  } while (false);
  syl_srch_give(&holder, weights);
  syl_srch_give(&holder, sums);
  return rc != 0 ? pass(rc) : 0;
}
