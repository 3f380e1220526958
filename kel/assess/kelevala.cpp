// Split values of the split-order construction and the area statistic of a ranked list of groups.
// A node's split value is the worth of its primary rule, or, for the area measures 7 and 8, the
// area that its split adds under the cumulative score curve.
#define DSUP_MODULE "keleval"
#include "kel/assess/keleval.h"
#include "kel/assess/kelseq.h"
#include "kel/assess/kelwork.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"

namespace {

// Stores in each node that is not a ghost the worth of its split. The walk over the tree allocates
// one set of work arrays and lends it to the function that handles a single node. For the area
// measures that function ranks the children by descending score, has the area computed from the
// ranked list, and subtracts the area of the unsplit node. A worth that cannot be had stays
// missing and does not stop the walk.
constexpr uint64_t INTERVAL_TARGET = 0x1000;  // KelContext::model_flags

double stat_at(const double *a, int32_t count, int32_t slot) {
  return a != nullptr && slot >= 0 && slot < count ? a[slot] : dsup_missing();
}

}  // namespace

int kel07b(int32_t n, const double *weights, const double *scores, double *area_out, double *weight_out,
           double *total_out) {
  double c = 0, total = 0, area = 0;
  bool negative = false;
  int result = 0;
  for (int32_t i = n - 1; i >= 0; --i) {
    const double w = weights[i], s = scores[i];
    // A missing input ends the pass with result 1; the weight and total handed out then cover only
    // the groups after it.
    if (wzmis(w) || wzmis(s)) {
      result = 1;
      if (!negative) area = dsup_missing();
      break;
    }
    const double g = s * w;
    total += g;
    if (s < 0) negative = true;
    if (!negative) area += g * (c + w * 0.5);
    c += w;
  }
  // One negative score voids the backward sum, so the curve is followed again from the front. A
  // negative total raises the starting level: scores 1, -3 with weights 1, 1 start at 2, rise to 3
  // and end at 0, for an area of 4.
  if (negative) {
    // The curve does not contribute while it lies below zero.
    double level = total < 0 ? -total : 0;
    area = 0;
    for (int32_t i = 0; i < n; ++i) {
      const double w = weights[i], s = scores[i];
      if (wzmis(w) || wzmis(s) || w == 0) continue;
      const double g = s * w;
      if (g < 0) {
        const double before = level;
        level += g;
        if (level > 0) area += level * w;
        if (before > 0) area += -g * w * 0.5;
      } else {
        if (level > 0) area += level * w;
        if (g > 0) {
          level += g;
          if (level > 0) area += g * w * 0.5;
        }
      }
    }
  }
  if (area_out != nullptr) *area_out = area;
  if (weight_out != nullptr) *weight_out = c;
  if (total_out != nullptr) *total_out = total;
  return result;
}

int kel_eval_ngen_split(KelContext *ctx, KelNode *node, KelTgen *g, int32_t size, int32_t *indexes, double *scores,
                        double *weights) {
  KelNgen *x = nullptr;
  int rc = kel160(node, &x);
  if (rc != 0) return DSUP_TRACE(rc);
  // Set first, so that each early return below leaves a missing worth instead of an old one.
  x->split_worth = dsup_missing();
  if (x->child_count <= 0) return 0;
  const int32_t measure = g->assessment_measure;
  if (measure != 7 && measure != 8) {
    void *rule = nullptr;
    rc = kel155(node, KEL_SUB_RULES, 0, &rule);
    if (rc < 0) return DSUP_TRACE(rc);
    // A node without a primary rule is no error.
    if (rc != 0) return 0;
    double worth = dsup_missing();
    rc = kel106(static_cast<KelRule *>(rule), &worth, 0);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0) x->split_worth = worth;
    return 0;
  }
  const int32_t priors = (g->flag_word1 & KEL_F1_SEQ_PRIORS) && !(ctx->model_flags & INTERVAL_TARGET) ? 1 : 0;
  int32_t slot = 0;
  if ((rc = kel315(g, 10, priors, &slot)) != 0) return DSUP_TRACE(rc);
  const double own = stat_at(x->train_stats, x->stat_slot_count, slot);
  if (wzmis(own) || wzmis(x->train_count) || !(x->train_count > 0)) return 0;
  // Declared outside the branch because the three pointers may refer to these arrays until the
  // function ends.
  KelWork<int32_t> own_indexes;
  KelWork<double> own_scores, own_weights;
  if (x->child_count > size) {
    if ((rc = KEL_WORK_TAKE(own_indexes, x->child_count)) != 0 || (rc = KEL_WORK_TAKE(own_scores, x->child_count)) != 0 ||
        (rc = KEL_WORK_TAKE(own_weights, x->child_count)) != 0)
      return rc;
    indexes = own_indexes.at;
    scores = own_scores.at;
    weights = own_weights.at;
  }
  int32_t n = 0;
  for (int32_t c = 0; c < x->child_count; ++c) {
    KelNgen *y = nullptr;
    if ((rc = kel_tgen_node(ctx->tree, x->first_child_id + c, -1, nullptr, &y)) != 0) return DSUP_TRACE(rc);
    const double s = stat_at(y->train_stats, y->stat_slot_count, slot);
    // One child without a score leaves the whole split without a worth.
    if (wzmis(s)) return 0;
    // Before the first strictly smaller score: equal scores keep their child order.
    int32_t at = n;
    while (at > 0 && scores[at - 1] < s) {
      indexes[at] = indexes[at - 1];
      scores[at] = scores[at - 1];
      weights[at] = weights[at - 1];
      --at;
    }
    // Scores 0.2, 0.5, 0.2 give the child order 1, 0, 2.
    indexes[at] = c;
    scores[at] = s;
    weights[at] = y->train_count;
    ++n;
  }
  double area = 0, total_weight = 0;
  rc = kel07b(n, weights, scores, &area, &total_weight, nullptr);
  // The subtracted term is the area of one group with the node's own score. For the children 2, 3
  // with scores 0.5, 0.1 and an own score of 0.26 it is 0.26 * 25 / 2 = 3.25, so the split adds
  // 4.45 - 3.25 = 1.2.
  x->split_worth = rc == 0 ? area - own * total_weight * total_weight * 0.5 : area;
  return 0;
}

int kel07a(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // Only a starting size: a node with more children takes larger arrays for itself.
  const int32_t size = g->largest_rule_branches > 1 ? g->largest_rule_branches : g->maximum_branches;
  if (size <= 0) return DSUP_RAISE(388);
  KelWork<int32_t> indexes;
  KelWork<double> scores, weights;
  if ((rc = KEL_WORK_TAKE(indexes, size)) != 0 || (rc = KEL_WORK_TAKE(scores, size)) != 0 ||
      (rc = KEL_WORK_TAKE(weights, size)) != 0)
    return rc;
  int32_t id = 0;
  for (;;) {
    void *cap = nullptr;
    // The call moves id on to the next node, so the continue statements below cannot visit the
    // same node twice. A positive code ends the walk.
    rc = kel188(ctx->tree, id, &id, &cap);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0) return 0;
    if (cap == nullptr) continue;
    KelNgen *x = nullptr;
    if ((rc = kel160(static_cast<KelNode *>(cap), &x)) != 0) return DSUP_TRACE(rc);
    if (x->ngen_flags & KEL_NGEN_GHOST) continue;
    rc = kel_eval_ngen_split(ctx, static_cast<KelNode *>(cap), g, size, indexes.at, scores.at, weights.at);
    if (rc != 0) return DSUP_TRACE(rc);
  }
}
