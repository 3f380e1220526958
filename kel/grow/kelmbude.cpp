// The worth of a rule that a caller gives for a node, with the criterion, adjustments and rows the
// split search would use; the worth is stored in the rule.
#define DSUP_MODULE "kelmbud"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "kel/data/keldata.h"
#include "kel/data/keldget.h"
#include "kel/data/kelsamp.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelmbud.h"
#include "kel/rules/kelrule.h"
#include "kel/search/kelmxy.h"
#include "kel/search/kelsearch.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

// eval_init tests this bit to decide whether classes stays 0, and eval_branch then recognises an
// interval target by that 0.
constexpr uint64_t INTERVAL_TARGET = 0x1000;  // KelContext::model_flags
// Marker of a missing or uncovered input value: 2^512 (1 + 135 * 2^-52); it sorts after every real value.
const double kMarker = std::ldexp(1.0 + 135.0 * std::ldexp(1.0, -52), 512);
// Relative gap between two counted distinct values: 2^-42 (1 + 2 * 2^-52).
const double kDistinctGap = std::ldexp(1.0 + 2.0 * std::ldexp(1.0, -52), -42);

// Working state of one kel087 call, zeroed before use so that a null pointer means nothing was
// allocated. The stages fill it in order: eval_init the facts of rule and node, eval_data the row
// arrays, eval_branch the sums, eval_worth the result. The struct frees nothing itself; kel087
// releases its arrays on success and failure alike.
struct KelRuleEvaluation {
  int32_t input;
  int32_t level_kind;  // the rule's: 0 nominal, 1 ordinal, 2 interval
  // Variable numbers. Frequency and weight are -1 when their role has no variable, and a row then
  // counts as 1.
  int32_t target, frequency, weight;
  // Parallel arrays with one entry per row: input, target, frequency, weight. f and w stay null
  // without a variable, and x loses its row order once eval_branch has sorted it.
  double *x, *y, *f, *w;
  double *factors;
  void *work;
  int32_t node_id;
  KelNode *node;
  KelRule *rule;
  int32_t criterion;
  // Bit mask: a bit of 0x26 asks for the kel401 adjustment, 0x8 for the one by the node's width.
  int32_t adjust;
  double woe_adjustment;
  KelNgen *ngen;
  // node_rows is the size of the node; rows is how many rows the arrays hold, which is the
  // sample's size when sampled is set.
  int64_t node_rows, rows;
  int32_t sampled;
  int32_t branches;
  int32_t missing_seen;
  int32_t distinct;
  int32_t classes;
  int32_t sums_per_branch;
  int32_t sum_count;
  // Branch b starts at (b - 1) * sums_per_branch. A class target has a pair per class, the sum of
  // f and the sum of f * w. An interval target has four sums: f, fw, fw * y and fw * y * y.
  double *sums;
  // For an interval target the count, the weight, the mean and the sum of squares about the mean.
  // A class target has -DBL_MAX in all four.
  double totals[4];
};

// Writes rc only on failure, so the caller must set it to 0 first and can then chain calls on it.
// A count below 1 still takes one element, so a null result means that the allocation failed.
double *pool_doubles(int64_t n, int *rc) {
  const int64_t bytes = (n < 1 ? 1 : n) * 8;
  auto *p = static_cast<double *>(dsup_alloc(bytes));
  if (p == nullptr) *rc = DSUP_NOMEM(bytes);
  else std::memset(p, 0, static_cast<size_t>(bytes));
  return p;
}

// Takes the pointer by reference and nulls it, so releasing the same field twice does nothing the
// second time.
void release(double *&p) {
  if (p != nullptr) dsup_free(p);
  p = nullptr;
}

// A role without a variable is no error: it gives -1 with return 0, so callers test for a number
// above 0.
int role_variable(KelContext *ctx, int32_t role, int32_t *v) {
  int rc = kel653(ctx->variable_set, role, v);
  if (rc < 0) return DSUP_TRACE(rc);
  if (*v < 1) *v = -1;
  return 0;
}

// Checks target, rule and classes before any row array is allocated. The later stages index by
// branch and class without testing these again, so they rely on input, branches and, for a class
// target, classes being at least 1.
int kel_mbud_eval_init(KelContext *ctx, KelRuleEvaluation *e) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  e->criterion = g->criterion;
  // Without the p-value flag the mask is 0, and then the sort in eval_branch and both adjustments
  // in eval_worth are skipped.
  e->adjust = (g->flag_word3 & KEL_F3_PVALUE) ? static_cast<int32_t>(g->flag_word1 & 0xFF) : 0;
  rc = kel439(ctx, 82, &e->woe_adjustment);
  if (rc < 0) return DSUP_TRACE(rc);
  void *capsule = nullptr;
  rc = kel183(ctx->tree, e->node_id, &capsule);
  if (rc == 0) {
    e->node = static_cast<KelNode *>(capsule);
    rc = kel160(e->node, &e->ngen);
  }
  if (rc != 0) return DSUP_TRACE(rc);
  rc = role_variable(ctx, 2, &e->target);
  if (rc == 0) rc = role_variable(ctx, 4, &e->frequency);
  if (rc == 0) rc = role_variable(ctx, 10, &e->weight);
  if (rc != 0) return rc;
  if (e->target < 1) return DSUP_RAISE(388);
  rc = kel103(e->rule, &e->level_kind, nullptr, &e->input, &e->branches, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);  // 1: the rule lacks its facts
  if (e->branches < 1 || e->input < 1) return DSUP_TRACE(1);
  if (!(ctx->model_flags & INTERVAL_TARGET)) {
    void *descriptor = nullptr;
    rc = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor);
    if (rc == 0) rc = kel505(static_cast<KelClassTarget *>(descriptor), &e->classes, nullptr, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (e->classes < 1) return DSUP_RAISE(388);
  }
  return 0;
}

// The rows of the node (or its sample) into the evaluation's arrays.
int kel_mbud_eval_data(KelContext *ctx, KelRuleEvaluation *e) {
  const int64_t n = e->rows;
  if (n < 1) return DSUP_RAISE(388);
  int rc = 0;
  e->x = pool_doubles(n, &rc);
  if (rc == 0) e->y = pool_doubles(n, &rc);
  if (rc == 0 && e->frequency > 0) e->f = pool_doubles(n, &rc);
  if (rc == 0 && e->weight > 0) e->w = pool_doubles(n, &rc);
  if (rc == 0 && e->classes > 0) e->factors = pool_doubles(e->classes, &rc);
  if (rc != 0) return rc;
  // The context holds one sample at a time. It can be read as it stands if it was drawn for this
  // node and has the expected size; otherwise it is drawn again.
  if (e->sampled) {
    KelNodeSample *s = ctx->node_sample;
    int32_t drawn_for = 0;
    int64_t size1 = 0, size2 = 0;
    rc = kel251(s, nullptr, nullptr, nullptr, &size1, &size2, &drawn_for, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0 && drawn_for == e->node_id && size1 == n) {
      rc = kel253(s, 0, e->target, 0, n, e->y);
      if (rc == 0 && e->f != nullptr) rc = kel253(s, 0, e->frequency, 0, n, e->f);
      if (rc == 0 && e->w != nullptr) rc = kel253(s, 0, e->weight, 0, n, e->w);
    } else {
      rc = kel256(s, e->node, n, 0);
      double *work = nullptr;
      if (rc == 0) work = pool_doubles(n, &rc);
      if (rc == 0) rc = kel254(s, n, e->y, e->f, e->w, work);
      release(work);
    }
    // Read after either path, so that x comes from the same sample as y, f and w and index i means
    // the same row in all of them.
    if (rc == 0) rc = kel253(s, 0, e->input, 0, n, e->x);
    if (rc == 0 && e->classes > 0) rc = kel252(s, e->classes, e->factors, nullptr);
    return rc == 0 ? 0 : DSUP_TRACE(rc);
  }
  // kel325 takes no node id, so kel004 has to select the node's rows before the first column is
  // read.
  rc = kel004(ctx->training_data, e->node_id, nullptr, nullptr);
  if (rc == 0) rc = kel325(ctx->training_data, n, 0, e->input, nullptr, e->x);
  if (rc == 0) rc = kel325(ctx->training_data, n, 0, e->target, nullptr, e->y);
  if (rc == 0 && e->f != nullptr) rc = kel325(ctx->training_data, n, 0, e->frequency, nullptr, e->f);
  if (rc == 0 && e->w != nullptr) rc = kel325(ctx->training_data, n, 0, e->weight, nullptr, e->w);
  if (rc == 0 && e->classes > 0) {
    void *descriptor = nullptr;
    double *adjusted = nullptr;
    rc = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor);
    if (rc == 0) rc = kel506(static_cast<KelClassTarget *>(descriptor), nullptr, nullptr, &adjusted, nullptr, nullptr,
                             nullptr);
    // A positive code that still delivers the factors is accepted; rc goes back to 0 because the
    // return below treats any other code as a failure.
    if (rc >= 0 && adjusted != nullptr) {
      std::memcpy(e->factors, adjusted, static_cast<size_t>(e->classes) * 8);
      rc = 0;
    }
  }
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Sends the rows through the rule and sums them per branch, then derives the totals and, if an
// adjustment needs it, the number of distinct inputs. It overwrites and may reorder x, so it can
// run only once on the loaded data.
int kel_mbud_eval_branch(KelRuleEvaluation *e) {
  const bool interval = e->classes == 0;
  e->sums_per_branch = interval ? 4 : 2 * e->classes;
  e->sum_count = e->branches * e->sums_per_branch;
  if (e->sum_count < 1) return DSUP_RAISE(388);
  int rc = 0;
  e->sums = pool_doubles(e->sum_count, &rc);
  if (rc != 0) return rc;
  int32_t missing_branch = 0;
  rc = kel101(e->rule, &missing_branch);
  if (rc != 0) return DSUP_TRACE(rc);  // 1: no missing-value branch
  if (missing_branch < 1 || missing_branch > e->branches) return DSUP_TRACE(1);
  for (int64_t i = 0; i < e->rows; ++i) {
    int32_t b = 0;
    // Missing values, values the rule gives no branch and branch numbers out of range all join the
    // missing-value branch. The marker gathers them at the end of the later sort, where they count
    // as one value.
    if (wzmis(e->x[i]) || kel099(e->rule, e->x[i], &b) != 0 || b < 1 || b > e->branches) {
      b = missing_branch;
      e->x[i] = kMarker;
      e->missing_seen = 1;
    }
    const double f = e->f != nullptr ? e->f[i] : 1.0;
    const double fw = f * (e->w != nullptr ? e->w[i] : 1.0);
    // With 3 classes a branch has 6 sums, so a row of branch 2 and class 1 adds to sums[8] and
    // sums[9].
    double *place = e->sums + static_cast<int64_t>(b - 1) * e->sums_per_branch;
    if (interval) {
      const double y = e->y[i];
      place[0] += f;
      place[1] += fw;
      place[2] += fw * y;
      place[3] += fw * y * y;
    } else {
      const double c = e->y[i];
      // The negated test also turns away a NaN. Such a row is left out of the sums, but its x
      // still counts towards distinct and missing_seen.
      if (!(c >= 0 && c < e->classes)) continue;
      place += 2 * static_cast<int32_t>(c);
      place[0] += f;
      place[1] += fw;
    }
  }
  if (interval) {
    double count = 0, weight = 0, sum = 0;
    for (int32_t b = 0; b < e->branches; ++b) {
      count += e->sums[4 * b];
      weight += e->sums[4 * b + 1];
      sum += e->sums[4 * b + 2];
    }
    const double mean = sum / weight;
    double ss = 0;
    // The squares need the final mean, hence a second pass. Values 1, 2 and 6 with weight 1 have
    // mean 3 and give 4 + 1 + 9 = 14.
    for (int64_t i = 0; i < e->rows; ++i) {
      const double fw = (e->f != nullptr ? e->f[i] : 1.0) * (e->w != nullptr ? e->w[i] : 1.0);
      ss += fw * (e->y[i] - mean) * (e->y[i] - mean);
    }
    e->totals[0] = count;
    e->totals[1] = weight;
    e->totals[2] = mean;
    e->totals[3] = ss;
  } else {
    for (double &t : e->totals) t = -DBL_MAX;
  }
  // Sorting breaks the match between x and the other arrays, so it must follow the loops that read
  // them by row.
  if (e->adjust & 0x26) {
    std::sort(e->x, e->x + e->rows);
    e->distinct = 1;
    double last = e->x[0];
    // Values are compared with the last one counted, and the loop stops at the first marker.
    // Sorted values 1, 1, 3, marker, marker give distinct = 3: the 1, the 3 and the marker. After
    // a 0, any nonzero value counts as new.
    for (int64_t i = 1; i < e->rows && last < kMarker; ++i) {
      if (std::fabs(e->x[i] - last) > std::fabs(last) * kDistinctGap) {
        ++e->distinct;
        last = e->x[i];
      }
    }
  }
  return 0;
}

// Runs on the sums, totals and factors alone, without the row arrays. The steps build on each
// other: the criterion's statistic, its log p-value for criteria 8 and 9, the kel401 adjustment,
// the width adjustment, and last the store in the rule.
int kel_mbud_eval_worth(KelContext *ctx, KelRuleEvaluation *e) {
  double *matrix = nullptr;
  const int32_t crit = e->criterion;
  if (crit == 1 || crit == 2 || crit == 4 || crit == 5 || crit == 6) {
    void *descriptor = nullptr;
    int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &descriptor);
    if (rc != 0) return DSUP_TRACE(rc);
    if (kel502(static_cast<KelClassTarget *>(descriptor), &matrix, nullptr) != 0) matrix = nullptr;
  }
  int64_t bytes = 0;
  int rc = 0;
  const int32_t w = e->sums_per_branch, k = e->classes;
  if (crit == 0 || crit == 8) rc = kel412(e->branches, k, &bytes);
  else if (crit == 1 || crit == 2 || crit == 4 || crit == 5 || crit == 6) rc = kel404(k, matrix != nullptr, &bytes);
  else if (crit == 3 || crit == 7 || crit == 9) rc = kel422(&bytes);
  else if (crit == 13) rc = kel291(&bytes);
  else return DSUP_RAISE(387);  // no worth for this criterion in an evaluation
  if (rc != 0) return DSUP_TRACE(rc);
  e->work = dsup_alloc(bytes);
  if (e->work == nullptr) return DSUP_NOMEM(bytes);
  std::memset(e->work, 0, static_cast<size_t>(bytes));
  double worth = 0;
  if (crit == 0 || crit == 8) {
    rc = kel414(e->work, bytes, 0, k, e->factors, nullptr);
    if (rc == 0) rc = kel418(e->work, w, e->branches, e->sums, 0, &worth);
  } else if (crit == 3 || crit == 7 || crit == 9) {
    rc = kel424(e->work, bytes, crit, e->totals[0], e->totals[1], e->totals[2], e->totals[3], e->totals[3]);
    if (rc == 0) rc = kel428(e->work, w, e->branches, e->sums, nullptr, &worth);
  } else if (crit == 13) {
    rc = kel293(e->work, bytes, 0, e->branches, e->sums, e->factors, e->woe_adjustment);
    if (rc == 0) rc = kel294(e->work, e->branches, e->sums, &worth);
  } else {
    rc = kel406(e->work, crit, bytes, k, e->branches, e->sums, e->factors, nullptr, matrix);
    if (rc == 0) rc = kel407(e->work, w, e->branches, e->sums, nullptr, &worth);
  }
  if (rc != 0) return DSUP_TRACE(rc);
  // The criterion's statistic, before it becomes a p-value: the adjustment compares the unmerged table by it.
  const double stat = worth;
  if (crit == 8 || crit == 9) {
    double logp = 0;
    rc = crit == 8 ? kel416(e->branches, k, worth, &logp) : kel426(e->branches, e->totals[0], worth, &logp);
    if (rc < 0) return DSUP_TRACE(rc);
    // On a return of 1 the marker, about 1.34e154, takes the place of the log p-value.
    worth = rc == 1 ? kMarker : logp;
  }
  if (e->adjust & 0x26) {
    // The rule is adjusted as the search of the node ranked the rules of its input: by the levels its
    // table counted, with its row for missing values.  An input that search would pass over here has
    // the distinct values of the rows and whether a row fell to the missing-value branch.
    int32_t levels = e->distinct, extra_row = e->missing_seen;
    double total = e->totals[0];
    rc = kel_mxy_adjust_facts(ctx, e->node_id, e->input, &levels, &extra_row, &total);
    if (rc < 0) return DSUP_TRACE(rc);
    // A nonzero code means the search has no facts for this input, and the call may already have
    // changed the three variables, so they are set again from this evaluation.
    if (rc != 0) {
      levels = e->distinct;
      extra_row = e->missing_seen;
      total = e->totals[0];
    }
    double adjusted = 0;
    rc = kel401(stat, e->adjust, crit, e->level_kind, e->branches, k, levels, extra_row, total, DBL_MAX, worth,
                &adjusted);
    if (rc < 0) return DSUP_TRACE(rc);
    worth = adjusted;
  }
  // Taking off log10 of the width multiplies the p-value by the width: with width 100, a worth of
  // 5 becomes 3. Zero, negative and missing widths are passed over.
  if ((e->adjust & 0x8) && e->ngen->width > 0 && !wzmis(e->ngen->width)) worth -= std::log10(e->ngen->width);
  rc = kel127(e->rule, worth, KEL_RULE_STAT_WORTH);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

}  // namespace

// Runs the stages in order, each only if the one before returned 0, and releases everything at the
// end whatever the outcome. A node without rows gives 1. The worth reaches the caller through the
// rule, not through the return value.
int kel087(KelContext *ctx, int32_t id, KelRule *rule) {
  KelRuleEvaluation e;
  std::memset(&e, 0, sizeof e);
  e.node_id = id;
  e.rule = rule;
  int rc = kel_mbud_eval_init(ctx, &e);
  if (rc == 0) {
    int64_t size2 = 0;
    rc = kel250(ctx, id, &e.node_rows, &e.rows, &size2, &e.sampled);
    if (rc == 0 && e.node_rows < 1) rc = 1;
    if (rc == 0 && !e.sampled) e.rows = e.node_rows;
  }
  if (rc == 0) rc = kel_mbud_eval_data(ctx, &e);
  if (rc == 0) rc = kel_mbud_eval_branch(&e);
  // The row arrays go before the worth is computed, since eval_worth needs no rows and takes a
  // work area of its own.
  release(e.x);
  release(e.y);
  release(e.f);
  release(e.w);
  if (rc == 0) rc = kel_mbud_eval_worth(ctx, &e);
  if (e.work != nullptr) dsup_free(e.work);
  release(e.sums);
  release(e.factors);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}
