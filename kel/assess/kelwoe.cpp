// Weights of evidence of a rule's branches: per branch ln(non-event share / event share), the
// information value sum (D - C) x woe, their average weighted by the branches' sizes, and the Gini
// coefficient of the branches ranked by their event rate.
#define DSUP_MODULE "keleval"
#include "kel/assess/kelwoe.h"

#include <cmath>

#include "kel/assess/kelwork.h"
#include "kel/data/kelsort.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"

namespace {

// Measures how well a node's branches separate the two classes of a binary target. kel08b gathers
// the branch-by-class counts of a node, the optional class factors, the event class and the
// adjustment, then passes them to kel08a, which does the arithmetic on plain arrays. Both use the
// same table layout, read through at, and outputs passed as null are skipped.
constexpr double ZERO_COUNT = 1.1102230246251565e-16;  // 2^-53
constexpr double SHARE_FLOOR = 1e-12;
constexpr double LEAST_TOTAL = 1.491668158399379e-154;
constexpr double LEAST_WEIGHT = 1e-05;
constexpr int32_t PARM_WOE_ADJUSTMENT = 82;

double at(const double *counts, const double *factors, int32_t n, int32_t c, int32_t b) {
  // The table holds class 0 for the n branches, then class 1: with n = 3, class 1 of branch 2 is
  // element 5.
  return counts[c * n + b] * (factors != nullptr ? factors[c] : 1.0);
}

}  // namespace

// Branches are numbered from 0 and event names the class, 0 or 1. average is written only when iv
// or woe is asked for as well. work needs room for 2 * n doubles when gini is wanted.
int kel08a(void *, int32_t event, const double *factors, int32_t n, const double *counts, double adjustment,
           double *iv, double *gini, double *woe, const KelRule *rule, double *average, double *work) {
  if (n < 1 || counts == nullptr || (event != 0 && event != 1)) return DSUP_RAISE(388);
  const int32_t other = 1 - event;
  double e = 0, f = 0;
  for (int32_t b = 0; b < n; ++b) {
    e += at(counts, factors, n, event, b);
    f += at(counts, factors, n, other, b);
  }
  if (iv != nullptr || woe != nullptr) {
    int32_t kind = 0;
    const bool stored = rule != nullptr && kel103(rule, &kind, nullptr, nullptr, nullptr, nullptr, nullptr) == 0 &&
                        kind == 1 && (rule->flags & KEL_RULE_PROPORTIONS);
    double value = 0, numerator = 0, denominator = 0;
    for (int32_t b = 0; b < n; ++b) {
      double a0 = at(counts, factors, n, 0, b), a1 = at(counts, factors, n, 1, b);
      // The weight is taken before the adjustment, so adjusted counts do not change the average's
      // weights. Proportions stored in the rule replace it where present.
      double weight = a0 + a1;
      if (stored) {
        const int rc = kel09b(rule, b + 1, 1, &weight);
        if (rc < 0) return DSUP_TRACE(rc);
      }
      // Only a branch that lacks one class is adjusted, and then both of its counts are. The
      // totals e and f stay as they were, so a share could exceed 1 and is capped below.
      if (a0 <= ZERO_COUNT || a1 <= ZERO_COUNT) {
        a0 += adjustment;
        a1 += adjustment;
      }
      const double ae = event == 0 ? a0 : a1, ao = event == 0 ? a1 : a0;
      const double c = e > LEAST_TOTAL ? std::fmin(1.0, ae / e) : 0.0;
      const double d = f > LEAST_TOTAL ? std::fmin(1.0, ao / f) : 0.0;
      double w = 0;
      if (c > SHARE_FLOOR && d > SHARE_FLOOR) {
        // With 10 of 40 events and 30 of 60 non-events, c = 0.25 and d = 0.5, so w = ln 2 = 0.693
        // and the branch adds 0.25 * 0.693 = 0.173.
        w = std::log(d / c);
        value += (d - c) * w;
      } else if (c > SHARE_FLOOR) {
        // A share at or below the floor counts as 1e-12 inside the logarithm and as 0 in the
        // difference, which keeps the result finite. With c = 0.5 and no non-events, w is about
        // -26.9 and value grows by about 13.5.
        w = -std::log(c / SHARE_FLOOR);
        value += c * std::log(c / SHARE_FLOOR);
      } else if (d > SHARE_FLOOR) {
        w = std::log(d / SHARE_FLOOR);
        value += d * w;
      }
      if (woe != nullptr) woe[b] = w;
      numerator += weight * w;
      denominator += weight;
    }
    if (iv != nullptr) *iv = value;
    if (average != nullptr) *average = denominator > LEAST_WEIGHT ? numerator / denominator : numerator;
  }
  if (gini == nullptr) return 0;
  *gini = 0;
  // With one class absent there is nothing to separate, and the division by e * f further down
  // would fail; the coefficient stays 0.
  if (e <= SHARE_FLOOR || f <= SHARE_FLOOR || e * f <= SHARE_FLOOR) return 0;
  if (work == nullptr) return DSUP_RAISE(388);
  double *keys = work, *totals = work + n;
  for (int32_t b = 0; b < n; ++b) {
    const double t = at(counts, factors, n, 0, b) + at(counts, factors, n, 1, b);
    const bool empty = t <= SHARE_FLOOR;
    totals[b] = empty ? 0 : t;
    keys[b] = empty ? 0 : -(at(counts, factors, n, event, b) / t);  // negated: highest rate first
  }
  int rc = kel801(n, keys, totals, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  double sum = 0, before = 0;
  for (int32_t b = 0; b < n; ++b) {
    // The sort moved keys and totals together, so their product gives back the branch's events.
    // The tests below set rounding residues under 0, and NaN, to 0.
    double events = -keys[b] * totals[b], nonevents = totals[b] - events;
    if (!(nonevents > 0)) nonevents = 0;
    if (!(events > 0)) events = 0;
    // Branches with 30 events and 10 non-events, then 10 and 30, give 30 * 10 + 10 * (30 + 2 * 10)
    // = 800; with e * f = 1600 the coefficient is 50.
    sum += events * (nonevents + 2 * before);
    before += nonevents;
  }
  *gini = 100 * (1 - sum / (e * f));
  return 0;
}

int kel08b(KelContext *ctx, int32_t plant, int32_t id, int32_t kind, int32_t use_factors, void *, double *counts,
           int32_t *branches, double *iv, double *gini, double *woe, double *average) {
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  int rc = kel_tgen_node(ctx->tree, id, plant, &node, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  // A node without children is treated as one branch that holds the whole node.
  const int32_t n = x->child_count > 0 ? x->child_count : 1;
  if (branches != nullptr) *branches = n;
  KelWork<double> table;
  if ((rc = KEL_WORK_TAKE(table, 2 * static_cast<int64_t>(n))) != 0) return rc;
  // The node library fills a branch-by-class table: the two classes of a binary target.
  int32_t size = 0;
  // The first call only asks for the size, so that the table is known to fit before the second
  // call fills it.
  if ((rc = kel534(ctx, id, plant, kind != 0, 0, nullptr, &size)) != 0) return DSUP_TRACE(rc);
  if (size != 2 * n) return DSUP_RAISE(388);
  if ((rc = kel534(ctx, id, plant, kind != 0, 1, table.at, &size)) != 0) return DSUP_TRACE(rc);
  void *target = nullptr;
  if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &target)) != 0) return DSUP_TRACE(rc);
  auto *ct = static_cast<KelClassTarget *>(target);
  const double *factors = nullptr;
  if (use_factors) {
    double *pf = nullptr, *vpf = nullptr;
    if ((rc = kel506(ct, nullptr, nullptr, nullptr, &pf, &vpf, nullptr)) < 0) return DSUP_TRACE(rc);
    factors = kind != 0 ? vpf : pf;
  }
  if (iv != nullptr || gini != nullptr || woe != nullptr) {
    int32_t event = -1;
    if ((rc = kel503(ct, &event)) != 0) return DSUP_TRACE(rc);
    double adjustment = 0;
    // A return of 1 is accepted, and adjustment starts at 0 for that case.
    if ((rc = kel439(ctx, PARM_WOE_ADJUSTMENT, &adjustment)) != 0 && rc != 1) return DSUP_TRACE(rc);
    KelWork<double> work;
    if (gini != nullptr && (rc = KEL_WORK_TAKE(work, 4 * static_cast<int64_t>(n))) != 0) return rc;
    void *rule = nullptr;
    // The rule is needed only for its stored proportions. If none is found, rule stays null and
    // kel08a weights the branches by their counts.
    if (average != nullptr && n > 1 && (rc = kel155(node, KEL_SUB_RULES, 0, &rule)) < 0) return DSUP_TRACE(rc);
    rc = kel08a(nullptr, event, factors, n, table.at, adjustment, iv, gini, woe, static_cast<KelRule *>(rule), average,
                work.at);
    if (rc != 0) return rc;
  }
  // The caller's array needs 2 * n elements. It receives the counts with the factors applied but
  // without the adjustment.
  if (counts != nullptr)
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t b = 0; b < n; ++b) counts[c * n + b] = at(table.at, factors, n, c, b);
  return 0;
}
