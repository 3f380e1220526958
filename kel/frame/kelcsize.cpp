// Size and count conformance: after the model kind, the criterion and the kind of target are settled,
// every size and count parameter of the parameter block is brought into a consistent state for the
// data at hand (branches, bins, depth, split and leaf sizes, node sample, rule and surrogate counts,
// the option-tree rule vector, plant counts, variable reuse and the p-value adjustment count).
// In: a context with its parameter block and variable set.  Out: the conformed block; 0, or the stop
// statuses 171 (node-sample minimum above maximum) and 316 (COSTSPLIT with an interval target).
#define DSUP_MODULE "kelinit"
#include <algorithm>
#include <cstdint>

#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclat.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int32_t kStopNodeSample = 171;
constexpr int32_t kStopIntervalCostSplit = 316;
constexpr int32_t kCriterionKs = 14;
constexpr int32_t kCriterionPchisq = 8;
constexpr int32_t kCriterionPf = 9;
constexpr int32_t kPriceIgnore = 3;
constexpr int32_t kPriceUnset = 4;
constexpr int32_t kPriceHandicap = 2;
constexpr uint32_t kRunKsSearch = 0x4000;       // run_flags: the wide search takes the KS criterion
constexpr uint32_t kRunCostSplitKept = 0x1000;  // run_flags: COSTSPLIT is not checked
constexpr uint64_t kModelIntervalTarget = 0x1000;
constexpr uint32_t kTargetDecisions = 0x400;   // class-target flags: a decision matrix is held
constexpr uint32_t kTargetTreatment = 0x2000;  // ...of a treatment model
constexpr double kReuseUnlimited = 4.4942328371557893e+307;
constexpr double kReuseUnlimitedFrom = 1.3407807929943e+154;
constexpr int32_t kRuleCap = 50;

bool kind_grouping(int32_t k) { return k == KEL_KIND_GROUPING_FOREST || k == KEL_KIND_WOE_GROUPING; }
bool kind_option_tree(int32_t k) { return k == KEL_KIND_OPTION_TREE || k == KEL_KIND_OPTION_VARIANT; }

void warn(KelContext *ctx, int number) {
  xpmlog(600, number);
  ++ctx->warning_count;
}

// The input count that sizes rules: the fifth plus the sixth header count of the variable set.
int input_count(KelContext *ctx, int32_t *n) {
  int32_t fifth = 0, sixth = 0;
  int rc = kel662(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &fifth, &sixth, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  *n = fifth + sixth;
  return 0;
}

int conform_price(KelContext *ctx, KelTgen *g) {
  if (g->price_option == kPriceIgnore || g->price_option == kPriceUnset) {
    g->price_51 = dsup_missing();
    return 0;
  }
  if (!wzmis(g->price_51)) return 0;
  double third = 0, fourth = 0;
  int rc = kel666(ctx->variable_set, nullptr, nullptr, &third, &fourth);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) {
    warn(ctx, 159);
    return 0;
  }
  g->price_51 = g->price_option == kPriceHandicap ? third : fourth;
  return 0;
}

// Branches, atoms and interval bins; the search option and the criterion it implies.
int conform_branches(KelContext *ctx, KelTgen *g) {
  if (g->maximum_branches <= 0)
    g->maximum_branches = kind_grouping(g->model_kind) ? 5 : g->model_kind == KEL_KIND_PLR ? 100 : 2;
  if (!(g->flag_word2 & KEL_F2_SEARCH_WIDE_GIVEN)) {
    if (g->model_kind == KEL_KIND_PLR)
      g->flag_word2 |= KEL_F2_SEARCH_WIDE;
    else
      g->flag_word2 &= ~static_cast<uint32_t>(KEL_F2_SEARCH_WIDE);
  }
  if ((g->flag_word2 & KEL_F2_SEARCH_WIDE) && (ctx->run_flags & kRunKsSearch)) g->criterion = kCriterionKs;
  int rc = 0;
  if (g->maximum_atoms < 0) {
    int32_t d = 0;
    if ((rc = kel_init_default_catbins(ctx, &d)) != 0) return DSUP_TRACE(rc);
    g->maximum_atoms = static_cast<int16_t>(std::min<int32_t>(d, INT16_MAX));
  }
  if (g->interval_bins < 0) {
    int32_t d = 0;
    if ((rc = kel_init_default_intbins(ctx, &d)) != 0) return DSUP_TRACE(rc);
    g->interval_bins = d;
  }
  kel_init_cap_by_rows(ctx, g);
  return 0;
}

// Split size against the leaf size and the effective leaf size, then its default.
int conform_split_size(KelContext *ctx, KelTgen *g) {
  auto raise_to_twice = [&](int32_t leaf) {
    const int64_t twice = 2 * static_cast<int64_t>(leaf);
    // Twice a leaf size above 2^30 is noted as it is and kept at the largest split size.
    if (g->split_size >= 1 && g->split_size < kel_init_twice_leaf(leaf)) {
      xpmlog(600, 46, g->split_size, static_cast<long long>(twice), leaf);
      g->split_size = kel_init_twice_leaf(leaf);
    }
  };
  raise_to_twice(g->leaf_size);
  int32_t effective = 0;
  int rc = kel_init_derive_leafsize(ctx, &effective);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0) raise_to_twice(effective);
  if (g->split_size <= 0) {
    int32_t d = 0;
    if ((rc = kel_init_default_splitsize(ctx, &d)) != 0) return DSUP_TRACE(rc);
    g->split_size = d;
  }
  return 0;
}

// Node sample size and its minimum and maximum; 171 when the minimum is above the maximum.
int conform_node_sample(KelContext *ctx, KelTgen *g) {
  if (kind_grouping(g->model_kind) && !(g->flag_word1 & KEL_F1_NODESAMPLE_ALL)) {
    const bool by89 = !wzmis(g->grouping_89) && g->grouping_89 > 0;
    const bool by90 = !wzmis(g->grouping_90) && g->grouping_90 >= 0 && g->grouping_90 < 1.0;
    if (by89 || by90) {
      xpmlog(600, 22);
      g->flag_word1 |= KEL_F1_NODESAMPLE_ALL;
    }
  }
  if (g->flag_word1 & KEL_F1_NODESAMPLE_ALL) {
    if (ctx->observation_count >= 1) g->node_sample_size = ctx->observation_count;
  } else if (g->node_sample_size > 1 && g->node_sample_size < g->split_size) {
    xpmlog(600, 47, static_cast<long long>(g->node_sample_size), g->split_size);
    g->node_sample_size = g->split_size;
  }
  int64_t &lo = g->node_sample_minimum, &hi = g->node_sample_maximum;
  if (lo <= 1 && hi > 1) {
    lo = std::min<int64_t>(500, hi);
  } else if (lo >= 2 && hi <= 1) {
    hi = std::max(g->node_sample_size, lo);
  } else if (lo >= 2 && hi >= 2 && lo > hi) {
    int64_t values[2] = {lo, hi};
    const int code = DSUP_STATUS(kStopNodeSample);
    wrmksub(2, &values[0], 8, &values[1], 8);
    return code;
  }
  return 0;
}

void conform_reuse(KelTgen *g) {
  double &v = g->variable_reuse_limit;
  if (wzmis(v) || v < 0) {
    if (g->flag_word1 & KEL_F1_USEVARONCE)
      v = 0.0;
    else if (g->flag_word5 & KEL_F5_UNLIMITED_REUSE)
      v = kReuseUnlimited;
    return;
  }
  g->flag_word1 &= ~static_cast<uint32_t>(KEL_F1_USEVARONCE);
  g->flag_word5 &= ~static_cast<uint32_t>(KEL_F5_UNLIMITED_REUSE);
  if (v == 0.0) g->flag_word1 |= KEL_F1_USEVARONCE;
  if (v >= kReuseUnlimitedFrom) g->flag_word5 |= KEL_F5_UNLIMITED_REUSE;
}

// Rules, surrogates, the option-tree rule vector and the plant counts, by the input count N.
void conform_counts(KelTgen *g, int32_t n) {
  const int32_t limit = (n <= kRuleCap + 1 || (g->flag_word5 & KEL_F5_NRULES_UNCAPPED)) ? n - 1 : kRuleCap;
  const int16_t fallback = g->model_kind == KEL_KIND_TREE ? 2 : 0;
  int32_t rules = g->rule_count_less_one;
  if (rules == -3)
    rules = n > 0 ? n - 1 : fallback;
  else if (rules < 0)
    rules = fallback;
  int32_t surrogates = g->surrogate_count < 0 ? 0 : g->surrogate_count;
  // Without inputs there is nothing to cap by (the limit would be negative).
  if (n > 0) {
    rules = std::min(rules, limit);
    surrogates = std::min(surrogates, limit);
  }
  g->rule_count_less_one = static_cast<int16_t>(std::min<int32_t>(rules, INT16_MAX));
  g->surrogate_count = static_cast<int16_t>(std::min<int32_t>(surrogates, INT16_MAX));

  if (kind_option_tree(g->model_kind)) {
    if (g->rule_vector[0] == 0) {
      const int32_t start[6] = {10, 10, 1, 1, 1, 1};
      std::copy(start, start + 6, g->rule_vector);
    }
    for (int32_t &r : g->rule_vector) r = std::min(r, n + 1);
  }
  if (kind_grouping(g->model_kind)) {
    g->flag_word5 |= KEL_F5_UNLIMITED_REUSE;
    if (g->requested_plant_count < 0 || g->requested_plant_count > n)
      g->requested_plant_count = static_cast<int16_t>(std::min<int32_t>(n, INT16_MAX));
  }
  const int32_t kind = g->model_kind;
  if (kind == KEL_KIND_BAGGING || kind == KEL_KIND_BOOST || kind == KEL_KIND_FOREST) {
    if (g->plants_at_once <= 0) g->plants_at_once = kind == KEL_KIND_BOOST ? 1 : 50;
    if (g->requested_plant_count > 0) g->plants_at_once = std::min<int32_t>(g->plants_at_once, g->requested_plant_count);
  }
  if (kind_option_tree(kind) && (g->criterion == kCriterionPchisq || g->criterion == kCriterionPf) &&
      !wzmis(g->option_tree_34))
    g->option_tree_34 = 0.0;
}

// COSTSPLIT needs a class whose value is not 0 under every decision; 316 for an interval target.
int conform_cost_split(KelContext *ctx, KelTgen *g) {
  if (!(g->flag_word1 & KEL_F1_COSTSPLIT) || (ctx->run_flags & kRunCostSplitKept)) return 0;
  if (ctx->model_flags & kModelIntervalTarget) return kStopIntervalCostSplit;
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TARGET, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) return 0;
  auto *ct = static_cast<KelClassTarget *>(cap);
  int32_t classes = 0, decisions = 0;
  uint32_t flags = 0;
  if ((rc = kel505(ct, &classes, &decisions, &flags)) != 0) return DSUP_TRACE(rc);
  if (!(flags & kTargetDecisions) || (flags & kTargetTreatment)) return 0;
  double *matrix = nullptr;
  if ((rc = kel504(ct, &matrix)) != 0) return DSUP_TRACE(rc);
  if (matrix == nullptr) return 0;
  for (int32_t i = 0; i < classes; ++i) {
    bool all_zero = true;
    for (int32_t j = 0; j < decisions && all_zero; ++j) all_zero = matrix[j * classes + i] == 0.0;
    if (all_zero) {
      warn(ctx, 164);
      g->flag_word1 &= ~static_cast<uint32_t>(KEL_F1_COSTSPLIT);
      break;
    }
  }
  return 0;
}

int conform_adjustment(KelContext *ctx, KelTgen *g) {
  if (g->adjustment_input_count <= 0) {
    g->flag_word1 &= ~static_cast<uint32_t>(KEL_F1_INPUTS);
    return 0;
  }
  int32_t n = 0;
  int rc = input_count(ctx, &n);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->adjustment_input_count < n) {
    g->flag_word1 |= KEL_F1_INPUTS;
  } else {
    g->adjustment_input_count = -1;
    g->flag_word1 &= ~static_cast<uint32_t>(KEL_F1_INPUTS);
  }
  return 0;
}

}  // namespace

void kel_init_cap_by_rows(KelContext *ctx, KelTgen *g) {
  if (ctx->observation_count <= 1) return;
  const int64_t n = ctx->observation_count;
  if (g->maximum_branches > n) g->maximum_branches = static_cast<int16_t>(n);
  if (g->maximum_atoms > n) g->maximum_atoms = static_cast<int16_t>(n);
  if (g->interval_bins > n) g->interval_bins = static_cast<int32_t>(n);
}

int kel399(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx != nullptr ? ctx->tgen : nullptr, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = conform_price(ctx, g)) != 0) return DSUP_TRACE(rc);
  if ((rc = conform_branches(ctx, g)) != 0) return DSUP_TRACE(rc);
  if (g->maximum_depth < 0) {
    const int32_t kind = g->model_kind;
    g->maximum_depth = kind_grouping(kind) ? 1 : kind == KEL_KIND_BOOST ? 2 : kind == KEL_KIND_FOREST ? 100 : 6;
  } else if (g->application_mode == 1) {
    g->maximum_depth = 1;
  }
  if (wzmis(g->bandwidth)) {
    g->bandwidth = 0.0;
    g->flag_word1 |= KEL_F1_BANDWIDTH;
  }
  if ((rc = conform_split_size(ctx, g)) != 0) return DSUP_TRACE(rc);
  if ((rc = conform_node_sample(ctx, g)) != 0) return rc;  // 171: a stop, no traceback
  conform_reuse(g);
  int32_t n = 0;
  if ((rc = input_count(ctx, &n)) != 0) return DSUP_TRACE(rc);
  conform_counts(g, n);
  if ((rc = conform_cost_split(ctx, g)) != 0) return rc > 0 ? rc : DSUP_TRACE(rc);
  if ((rc = conform_adjustment(ctx, g)) != 0) return DSUP_TRACE(rc);
  if (ctx->front_end_mode == 6 && g->model_kind == KEL_KIND_BOOST && g->maximum_depth > 3) g->maximum_depth = 2;
  return 0;
}
