// Adjusted logworth of a partition: the logworth plus the Bonferroni multiplier of its branch
// count (Kass), bounded by the logworth of the unmerged table, or plus the whole-search multiplier.
#define DSUP_MODULE "kelhier"
#include <cfloat>
#include <cmath>

#include "dsup/dsup.h"
#include "kel/search/kelsearch.h"

namespace {

constexpr int MSG_SET = 600;
constexpr int MSG_UNMERGED_BETTER = 141;

// The Kass multiplier for the branch count; 0 when there is no grouping to count.
int kass_multiplier(int input_kind, int branches, int levels, int has_missing, double logworth, double *M) {
  *M = 0;
  if (branches < 2 || levels < 2) return 0;
  const bool nominal = input_kind == 0;
  // kel807 needs a work row beside its result row, so a nominal input takes 2 * branches doubles,
  // results first; kel809 works in place.
  int64_t bytes = static_cast<int64_t>(kel731(8 * static_cast<uint64_t>(nominal ? 2 * branches : branches)));
  auto *scratch = static_cast<double *>(dsup_alloc(bytes));
  if (scratch == nullptr) return DSUP_NOMEM(bytes);
  int rc;
  if (nominal) {
    // An overflowing count returns 1 and leaves KEL_NOT_SET in the entry; M = -logworth then
    // brings the adjusted value down to 0.
    rc = kel807(levels, branches, scratch + branches, scratch);
    *M = rc == 1 ? -logworth : scratch[branches - 2];
  } else {
    rc = kel809(levels, branches, has_missing, scratch);
    *M = scratch[branches - 2];
  }
  vmfree_handler(dsup_pool(), scratch, bytes, 0);
  // Only negative codes are errors; the 1 of an overflow has already been turned into M.
  return rc < 0 ? DSUP_TRACE(rc) : 0;
}

}  // namespace

int kel401(double stat, int32_t flags, int32_t criterion, int32_t input_kind, int32_t branches,
           int32_t class_count, int32_t level_count, int32_t has_missing, double total_weight, double multiplier,
           double logworth, double *out) {
  double r;
  // The negated test also catches a NaN statistic. A NaN or capped logworth gives KEL_CAP here,
  // any other gives 0.
  if (!(stat > 0)) {
    r = (logworth >= KEL_CAP || logworth != logworth) ? KEL_CAP : 0.0;
  } else if (logworth >= KEL_CAP) {
    r = KEL_CAP;
  } else if (stat >= KEL_CAP) {
    r = 0;
  } else if (flags & (KEL_ADJ_KASS | KEL_ADJ_KASS_AFTER)) {
    double M = multiplier;
    if (!(multiplier <= 0)) {
      int rc = kass_multiplier(input_kind, branches, level_count, has_missing, logworth, &M);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    if (flags & KEL_ADJ_UNBOUNDED) {
      r = std::fmax(logworth + M, 0.0);
    } else {
      // Stays 0 when neither criterion below values an unmerged table, so the bound is then 0.
      double before = 0;
      int rc = 0;
      if (criterion == KEL_CRIT_PCHISQ) {
        rc = kel416(level_count, class_count, stat, &before);
      } else if (criterion == KEL_CRIT_PF && total_weight - branches >= 1.0 && level_count >= 2) {
        // Carries the F of the merged table over to the unmerged one, keeping the ratio of sums of
        // squares: stat 10 with 2 branches, 4 levels and weight 100 gives 10 * 1/98 * 96/3, about
        // 3.27.
        double F = stat * (branches - 1) / (total_weight - branches) * (total_weight - level_count) /
                   (level_count - 1);
        rc = kel426(level_count, total_weight, F, &before);
      }
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 1) {
        r = std::fmax(logworth + M, 0.0);
      } else if (before <= logworth) {
        r = std::fmax(logworth + M, before);
      } else {
        // Differences within rounding stay quiet. The result is not raised to the unmerged
        // logworth but held at the merged one: 0.5 with M = -0.5 against 1.73 gives 0.5.
        if (before - logworth > logworth * 4096 * KEL_EPS) xpmlog(MSG_SET, MSG_UNMERGED_BETTER, before, logworth);
        r = std::fmax(logworth + M, logworth);
      }
    }
  } else if (flags & KEL_ADJ_DEVILLE) {
    if (input_kind != 0) {
      double D = 0;
      kel808(level_count, &D, nullptr);
      r = logworth + D;
    } else {
      double D = 0;
      int rc = 0;
      // Below three levels the count is 1 and D stays 0, so no scratch is taken; from three on,
      // kel806 fills level_count - 2 entries.
      if (level_count >= 3) {
        int64_t bytes = static_cast<int64_t>(kel731(8 * static_cast<uint64_t>(level_count - 2)));
        auto *scratch = static_cast<double *>(dsup_alloc(bytes));
        if (scratch == nullptr) return DSUP_NOMEM(bytes);
        rc = kel806(level_count, 0, scratch, &D);
        vmfree_handler(dsup_pool(), scratch, bytes, 0);
      }
      r = rc == 1 ? 0.0 : logworth + D;
    }
  } else {
    r = logworth;
  }
  if (out != nullptr) *out = r;
  return 0;
}
