// The direct rules as the split search calls them, with its working state: the state's input,
// policy, sorted sample arrays, totals and limits become the direct rules' view of the node.
#define DSUP_MODULE "sylsrch"
#include "dsup/dsup.h"
#include "syl/tasks/sylsrch.h"
#include "syl/tasks/sylsrdir.h"

namespace {

SylDirectSplitData view_of(KelContext *ctx, const SylSplitSearchState *st) {
  SylDirectSplitData d{};
  d.input = st->input;
  d.input_level = st->input_level;
  d.missing_policy = st->missing_policy;
  d.known = st->rows_known;
  d.weights = st->sample_weights;
  d.x = st->sample_input;
  d.y = st->sample_target;
  d.total = st->total;
  d.class_factors = st->classes > 0 ? st->class_factors : nullptr;
  d.class_count = st->classes;
  d.has_frequency = st->frequency > 0 ? 1 : 0;
  d.median_threshold = st->median_threshold;
  d.max_branches = st->max_branches;
  d.min_branch_size = st->min_branch_size;
  d.tag_a = st->rule_tag;
  d.tag_b = st->change_count;
  d.node = st->node;
  d.data = st->data;
  d.pool = ctx;
  return d;
}

}  // namespace

int syl_srch_all_vs_miss(KelContext *, SylSplitSearchState *st, KelRule *rule) {
  return syl_srch_all_vs_miss(st->input, st->input_level, st->levels, rule);
}

int syl_srch_quantile(KelContext *ctx, SylSplitSearchState *st, KelRule *rule) {
  if (st->sample_input == nullptr || st->sample_weights == nullptr) return DSUP_RAISE(387);
  const SylDirectSplitData d = view_of(ctx, st);
  return syl_srch_quantile_of(ctx, &d, rule);
}

int syl_srch_median(KelContext *ctx, SylSplitSearchState *st, KelRule *rule) {
  if (st->sample_input == nullptr || st->sample_weights == nullptr || st->sample_target == nullptr)
    return DSUP_RAISE(387);
  const SylDirectSplitData d = view_of(ctx, st);
  return syl_srch_median_of(ctx, &d, rule);
}
