// The split search of one input of one node after its data pass (see sylsrch.h): the working
// record, the choice of the search, the merge search and the ranking of its rule.
#define DSUP_MODULE "sylsrch"
#include "syl/tasks/sylsrch.h"

#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/data/keldneigh.h"
#include "kel/data/keldxs.h"
#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/search/kelhier.h"
#include "kel/search/kelsearch.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"
#include "syl/tasks/syltsmp.h"

namespace {

constexpr int32_t kParmMaxBranches = 20;
constexpr int32_t kParmMinCategory = 24;
constexpr int32_t kParmWoeAdjustment = 82;
// The value st->total starts with. rank takes a total that is not above it as unset and passes 0
// on, which is what a table's search gets, since sample_ready alone works out a total.
constexpr double kUnsetTotal = -2147483648.0;
// Placeholder that class_facts writes into a state's own factors. They stay at this value until
// sample_ready hands the array to syl492.
constexpr double kFactorUnset = -999999.0;
constexpr uint32_t kModelIntervalTarget = 0x1000;

// Timed sections of the search.
enum : int32_t { kTimeStart = 40, kTimeSearch = 42, kTimeRank = 43, kTimePeak = 44, kTimeRelease = 45 };

}  // namespace

// ----- blocks of the pool account ----------------------------------------------------------------------

namespace {

// Writes the block's charge into the 8 bytes at its head, so that syl_srch_give can take off the
// same amount without being told the size. The high mark `largest` moves here and is not lowered
// when a block goes back.
void charge(KelTdxyPoolAccount *a, char *b, int64_t bytes) {
  const int64_t charge = bytes + KEL_TDXY_CHARGE;
  std::memcpy(b, &charge, sizeof charge);
  a->charged += charge;
  if (a->charged > a->largest) a->largest = a->charged;
}

// Gets a block from one of two sources, chosen by whether the context has a training pool.
// syl_srch_count_taken and syl_srch_give make the same test to know the block's layout, so
// pass_pool must not appear or vanish while a block is held. A request below one byte is an error,
// so callers have to rule out empty sizes first.
int take(SylSplitSearchState *st, int64_t bytes, bool zeroed, void **out, bool counted = true, int64_t reserve = 0) {
  *out = nullptr;
  if (bytes < 1) return DSUP_RAISE(388);
  // In a pass the blocks come from the training pool and count in the context's use of it.
  if (st->context != nullptr && st->context->pass_pool != nullptr) {
    // An uncounted take returns 0 whatever came back, so the caller has to look at *out, not at
    // the return code, to learn whether it has a block.
    if (!counted) {
      *out = syl_rday_take_uncounted(st->context, bytes, reserve);
      return 0;
    }
    void *b = zeroed ? syl_rday_take(st->context, bytes) : syl_rday_take_unzeroed(st->context, bytes);
    if (b == nullptr) return -374;
    *out = b;
    return 0;
  }
  KelTdxyPoolAccount *a = st->pool;
  VekPool *p = a->pool != nullptr ? a->pool : v_global_gcb_anchor->proc_pool;
  const uint32_t flags = zeroed ? VEK_PROC_POOL_FLAGS : VEK_PROC_POOL_FLAGS | VEK_POOL_UNZEROED;
  // Eight bytes more than asked for: the head holds the charge and the caller gets the address
  // behind it. A request for 80 bytes allocates 88 and returns b + 8.
  auto *b = static_cast<char *>(p->alloc(p, bytes + 8, flags, nullptr, VEK_POOL_TAG));
  if (b == nullptr) return DSUP_NOMEM(bytes);
  if (counted) {
    charge(a, b, bytes);
  } else {
    // A zero head marks the block as not counted. syl_srch_count_taken looks for it, and
    // syl_srch_give then subtracts nothing. The head has to be written explicitly because the
    // block may come unzeroed.
    const int64_t none = 0;
    std::memcpy(b, &none, sizeof none);
  }
  *out = b + 8;
  return 0;
}

}  // namespace

int syl_srch_take(SylSplitSearchState *st, int64_t bytes, void **out) { return take(st, bytes, true, out); }

int syl_srch_take_unzeroed(SylSplitSearchState *st, int64_t bytes, void **out) { return take(st, bytes, false, out); }

// The reserve matters with a training pool alone; the process pool branch of take ignores it. The
// block is not zeroed.
int syl_srch_take_uncounted(SylSplitSearchState *st, int64_t bytes, int64_t reserve, void **out) {
  return take(st, bytes, false, out, false, reserve);
}

// Counts a block taken uncounted once it is really used. Outside a pass a second call changes
// nothing, because the head no longer holds zero. `bytes` must be the size asked for at the take,
// as the block itself does not record it before this.
void syl_srch_count_taken(SylSplitSearchState *st, void *block, int64_t bytes) {
  if (block == nullptr) return;
  if (st->context != nullptr && st->context->pass_pool != nullptr) {
    syl_rday_count_taken(st->context, block, bytes);
    return;
  }
  char *b = static_cast<char *>(block) - 8;
  int64_t was = 0;
  std::memcpy(&was, b, sizeof was);
  if (was == 0) charge(st->pool, b, bytes);
}

// Returns a block from any of the syl_srch_take functions; null is accepted. The pointer must be
// the one handed out, since outside a pass the real start is found 8 bytes before it.
void syl_srch_give(SylSplitSearchState *st, void *block) {
  if (block == nullptr) return;
  if (st->context != nullptr && st->context->pass_pool != nullptr) {
    syl_rday_give(st->context, block);
    return;
  }
  KelTdxyPoolAccount *a = st->pool;
  char *b = static_cast<char *>(block) - 8;
  int64_t charge = 0;
  std::memcpy(&charge, b, sizeof charge);
  a->charged -= charge;
  VekPool *p = a->pool != nullptr ? a->pool : v_global_gcb_anchor->proc_pool;
  p->free(p, b, -1, 4, VEK_POOL_TAG);
}

namespace {

// Clears the pointer after the release, so syl_srch_free may meet a field already given back, such
// as the premade table that sample_ready drops, and pass over it.
template <typename T>
void give(SylSplitSearchState *st, T **p) {
  syl_srch_give(st, const_cast<void *>(static_cast<const void *>(*p)));
  *p = nullptr;
}

// Codes above 3, such as 53 and 55 here, go through untouched; negative codes and 1 to 3 are
// traced. Outcomes that are not errors must therefore be above 3, or be returned without this
// call.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool timing(const KelContext *ctx) { return (ctx->run_flags & KEL_RUN_OUTTIME) != 0; }
void time_start(KelContext *ctx, int32_t s) {
  if (timing(ctx)) kel080(&ctx->timing_block, s);
}
void time_stop(KelContext *ctx, int32_t s) {
  if (timing(ctx)) kel077(&ctx->timing_block, s);
}

// Null stands for no class target as well as for a failed lookup, so callers skip the class facts
// in both cases. The block belongs to the tree and is not released here.
KelClassTarget *class_target(KelContext *ctx) {
  void *ct = nullptr;
  if (kel183(ctx->tree, KEL_SLOT_TARGET, &ct) != 0) return nullptr;
  return static_cast<KelClassTarget *>(ct);
}

// The input's own facts: level, change count, missing policy, imputation, cut rounding, atom kind.
int read_input(KelContext *ctx, SylSplitSearchState *st, KelTgen *g, int32_t v, int32_t level) {
  KelVariableSet *vs = ctx->variable_set;
  st->input = v;
  st->input_level = level;
  int rc = kelv49(vs, v, &st->change_count);
  if (rc < 0) return DSUP_TRACE(rc);
  // The lookups here share one convention: a negative code is an error, a positive one means that
  // the input has no value of its own. The positive case falls back to a default or to the run's
  // setting.
  if (rc != 0) st->change_count = -1;
  int32_t policy = 0, has_missing = 0;
  rc = kel659(vs, v, &policy, &has_missing);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || policy <= 0) policy = g->missing_policy;
  // A nominal input has no order in which missing could stand first or last, so both policies turn
  // into treating missing as a value within the search.
  if (level == 0 && (policy == SYL_MV_FIRST || policy == SYL_MV_LAST)) policy = SYL_MV_IN_SEARCH;
  st->missing_policy = policy;
  if (g->price_option == 2) {
    double value = 0;
    int32_t group = 0;
    rc = kel665(vs, v, &value, &group);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0) {
      st->substitute = value;
      st->flags |= SYL_SRCH_IMPUTED;
    }
  }
  if (level == 2) {
    int32_t rounding = 0, decimals = 0;
    rc = kel67a(vs, v, &rounding);
    if (rc < 0) return DSUP_TRACE(rc);
    // The input's own rounding wins over the run's flag bit. The decimals below work the same way,
    // and any negative run precision becomes -1: a setting of 3 stays 3, a setting of -5 gives -1.
    st->cut_rounding = rc == 0 ? rounding : ((g->flag_word2 & 0x2) ? 1 : 0);
    rc = kelv41(vs, v, &decimals);
    if (rc < 0) return DSUP_TRACE(rc);
    st->cut_decimals = rc == 0 ? decimals : (g->split_precision < 0 ? -1 : g->split_precision);
  }
  if ((g->model_kind == KEL_KIND_GROUPING_FOREST || g->model_kind == KEL_KIND_WOE_GROUPING) && level != 0) {
    int32_t method = 0;
    rc = kel43f(ctx, v, &method);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0 && method == 4) {
      st->atom_kind = 4;
      st->flags |= SYL_SRCH_QUANTILE;
    } else if (rc == 0 && method == 5) {
      st->atom_kind = 5;
      st->flags |= SYL_SRCH_ATOM_KIND_5;
    }
  }
  return 0;
}

// Per-class factors: the sample path takes its own (filled by the sample), the table path reads the
// class target's.
int class_facts(KelContext *ctx, SylSplitSearchState *st) {
  st->classes = ctx->variable_set->targetLevelCount;
  // A sample needs at least one class because its own factor array is allocated from this count
  // below; a table takes no such array and may go on.
  if (st->classes < 1 && !(st->flags & SYL_SRCH_TABLE)) return DSUP_RAISE(388);
  st->classes_present = st->classes;
  if (st->node != nullptr) {
    void *stats = nullptr;
    int rc = kel155(st->node, KEL_SUB_TARGET_STATS, 0, &stats);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0 && stats != nullptr) {
      double *counts = nullptr;
      rc = kel493(static_cast<KelClassNodeStats *>(stats), &counts, nullptr, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc == 0 && counts != nullptr) {
        // Counts the classes that have weight in the node: node counts of 10, 0 and 5 leave
        // classes at 3 and set classes_present to 2. Without node statistics the full class count
        // stands.
        st->classes_present = 0;
        for (int32_t k = 0; k < st->classes; ++k)
          if (counts[k] > 0) ++st->classes_present;
      }
    }
  }
  KelClassTarget *ct = class_target(ctx);
  if (st->flags & SYL_SRCH_TABLE) {
    if (ct != nullptr) {
      double *adjusted = nullptr;
      const int rc = kel506(ct, nullptr, nullptr, &adjusted, nullptr, nullptr, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      // These factors are borrowed from the class target. own_factors stays false, which keeps
      // syl_srch_free from releasing them.
      if (rc == 0) st->class_factors = adjusted;
    }
  } else {
    void *block = nullptr;
    const int rc = syl_srch_take(st, 8 * static_cast<int64_t>(st->classes), &block);
    if (rc != 0) return rc;
    st->class_factors = static_cast<double *>(block);
    st->own_factors = true;
    for (int32_t k = 0; k < st->classes; ++k) st->class_factors[k] = kFactorUnset;
  }
  if (ct != nullptr) {
    double *costs = nullptr;
    const int rc = kel502(ct, &costs, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0) st->decision_matrix = costs;
  }
  return 0;
}

}  // namespace

// Fills the state from the data's variables, the tree and the run's settings. 0 means ready and 1
// means there is nothing to search (no input, one bin or one level); other codes are errors.
// Blocks may already be held when it fails, so the caller runs syl_srch_free after any result.
int syl_srch_init_struct(SylSplitSearchState *st, KelContext *ctx, void *data) {
  // The caller sets the pool account before the call, and the reset below would wipe it, so it is
  // carried over.
  KelTdxyPoolAccount *account = st->pool;
  *st = SylSplitSearchState{};
  st->pool = account;
  st->context = ctx;
  st->data = data;
  // -1 stands for no such variable. Later tests ask for a number above 0, so a zero counts as
  // absent too.
  st->treatment = st->target = st->input = st->frequency = -1;
  st->target_level = 3;
  st->atom_kind = 6;
  st->event_index = INT32_MIN;
  st->levels_without_missing = INT32_MIN;
  st->node_id = st->plant = INT32_MIN;
  st->total = kUnsetTotal;
  st->substitute = dsup_missing();
  st->woe_adjustment = dsup_missing();
  st->cut_decimals = -1;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return pass(rc);
  KelVariableSet *vs = ctx->variable_set;

  int32_t listed[5] = {-1, -1, -1, -1, -1};
  int32_t count = 0;
  int32_t table_classes = 0;
  if (kel_tdxy_is_table(data)) {
    st->flags |= SYL_SRCH_TABLE;
    rc = KelTdxyPrepSplitSearch(data, st->pool, nullptr, nullptr, nullptr);
    if (rc == KEL_TDXY_NOTHING) return 1;
    if (rc != 0) return pass(rc);
    int32_t freq = -1, input = -1, target = -1;
    rc = KelTdxyGetInfo(data, nullptr, nullptr, &freq, &input, &target, nullptr, &table_classes, nullptr,
                        &st->node_id, &st->plant);
    if (rc != 0) return pass(rc);
    listed[count++] = target;
    listed[count++] = input;
    if (freq > 0) listed[count++] = freq;
  } else {
    SylSampleTask *s = syl_tsmp_get_ptr(data);
    if (s == nullptr) return DSUP_RAISE(390);
    int32_t n = 0;
    rc = syl489(s, 5, listed, &n, nullptr);
    if (rc != 0) return pass(rc);
    // The sample may report more variables than the array holds; the loop below must not read past
    // the five entries.
    count = n < 5 ? n : 5;
  }

  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = listed[i];
    if (v <= 0) continue;
    int32_t role = 0, level = 0;
    if ((rc = kel667(vs, v, &role)) != 0 || (rc = kel668(vs, v, &level)) != 0) return pass(rc);
    if (role == 2 || role == 19) {
      st->target = v;
      st->target_level = level;
      if (level != 2) {
        KelClassTarget *ct = class_target(ctx);
        if (ct != nullptr) {
          int32_t n = 0;
          if ((rc = kel505(ct, &n, nullptr, nullptr)) < 0) return DSUP_TRACE(rc);
          st->classes = n;
          if ((rc = kel503(ct, &st->event_index)) < 0) return DSUP_TRACE(rc);
        }
      }
    } else if (role == 4) {
      st->frequency = v;
    } else if (role == 9) {
      st->treatment = v;
    } else if (role == 15 || role == 16) {
      if ((rc = read_input(ctx, st, g, v, level)) != 0) return rc;
    }
  }
  if (st->input <= 0) return 1;

  if (st->flags & SYL_SRCH_TABLE) {
    // The policy is known only after read_input has run in the loop above, and the bin counts are
    // read after missing has been shown or hidden. That fixes the order of these three steps.
    rc = st->missing_policy == SYL_MV_IN_SEARCH ? KelTdxyMissUnHide(data) : KelTdxyMissHide(data);
    if (rc != 0) return pass(rc);
    int32_t missing_bin = INT32_MIN;
    rc = KelTdxyGetResult(data, &st->bins, &st->levels_without_missing, &st->classes_present, &missing_bin, nullptr,
                          nullptr, nullptr, nullptr);
    if (rc != 0) return pass(rc);
    if (missing_bin >= 0) st->flags |= SYL_SRCH_MISSING_BIN;
    if (st->bins <= 1) return 1;
    st->bins_in_use = st->bins;
  } else {
    SylSampleTask *s = syl_tsmp_get_ptr(data);
    int32_t id = -1;
    if ((rc = syl487(s, &id, nullptr, nullptr, nullptr, nullptr)) != 0) return pass(rc);
    st->node_id = id;
    void *cap = nullptr;
    rc = kel183(ctx->tree, id, &cap);
    if (rc < 0) return DSUP_TRACE(rc);
    st->node = rc == 0 ? static_cast<KelNode *>(cap) : nullptr;
  }

  if (!(ctx->model_flags & kModelIntervalTarget) && st->target_level != 2) {
    if ((rc = class_facts(ctx, st)) != 0) return rc;
  } else {
    // Zero classes switches the class work off further on: sample_ready skips syl492, run_merge
    // passes no factors, and the median search, which needs exactly two classes, is not chosen.
    st->classes = 0;
  }

  if (st->input_level == 0) {
    void *levels = nullptr;
    rc = kel647(vs, st->input, &levels);
    if (rc < 0) return DSUP_TRACE(rc);
    int32_t n = 0;
    if (rc == 0 && levels != nullptr &&
        (rc = kel619(static_cast<KelLevelTable *>(levels), &n, nullptr, nullptr, nullptr)) < 0)
      return DSUP_TRACE(rc);
    st->levels = n;
    if (n <= 1) return 1;
  }

  double value = 0;
  if ((rc = kel43d(ctx, kParmMaxBranches, &value, st->input)) < 0) return DSUP_TRACE(rc);
  st->max_branches = rc == 0 && value >= 1 ? static_cast<int32_t>(value) : g->maximum_branches;
  st->branches_with_missing = st->max_branches;
  if (st->missing_policy == SYL_MV_OWN_BRANCH) {
    // Missing takes one of the allowed branches. With a limit of 4, the known values may form 3
    // and branches_with_missing stays 4. With a limit of 2 one branch is left for the known
    // values, so the only possible split is known against missing.
    st->max_branches -= 1;
    if (st->max_branches <= 1) st->flags |= SYL_SRCH_ALL_VS_MISSING;
  }
  if ((rc = kel43d(ctx, kParmMinCategory, &value, st->input)) < 0) return DSUP_TRACE(rc);
  st->min_category_size = rc == 0 ? static_cast<int32_t>(value) : g->minimum_category_size;
  st->criterion = g->criterion;
  if (!(st->flags & SYL_SRCH_TABLE)) {
    uint32_t sflags = 0;
    if ((rc = syl487(syl_tsmp_get_ptr(data), nullptr, nullptr, nullptr, nullptr, &sflags)) != 0) return pass(rc);
    // Replaces the run's criterion before the WOE test below, so a sample of an interval target
    // does not read the adjustment.
    if (sflags & SYL_TSMP_INTERVAL) st->criterion = KEL_CRIT_VARIANCE;
  }
  if (st->missing_policy != SYL_MV_IN_SEARCH) st->flags |= SYL_SRCH_POLICY_NOT_2;
  if (st->criterion == KEL_CRIT_WOE) {
    if ((rc = kel439(ctx, kParmWoeAdjustment, &st->woe_adjustment)) < 0) return DSUP_TRACE(rc);
  }
  if (g->flag_word3 & KEL_F3_PVALUE) st->adjust_flags = static_cast<int32_t>(g->flag_word1 & 0xff);
  st->rule_tag = g->growth_change_count;
  // The first positive size wins, with 1 as the floor. For a sample this is still a size on the
  // node's scale; sample_ready scales it down to the sample's rows.
  st->min_branch_size = g->effective_leaf_size > 0 ? g->effective_leaf_size : (g->leaf_size > 0 ? g->leaf_size : 1);
  const SylRunExtension *x = syl_run_extension(ctx);
  if (st->classes == 2 && st->input_level != 0 && x != nullptr && x->median_search_count > 0) {
    st->median_threshold = x->median_search_count;
    st->flags |= SYL_SRCH_MEDIAN;
  }
  return 0;
}

// Releases what the state holds, and also destroys the table it was given. A sample task itself
// stays with the caller and loses just its views. The flags are left as they are, since syl233 and
// syl_srch_build read them around this call.
void syl_srch_free(KelContext *ctx, SylSplitSearchState *st) {
  if (!(st->flags & SYL_SRCH_TABLE) && st->data != nullptr && !kel_tdxy_is_table(st->data))
    syl_tsmp_drop_views(ctx, static_cast<SylSampleTask *>(st->data));
  if (st->flags & SYL_SRCH_TABLE) {
    if (st->data != nullptr) KelTdxyDestruct(st->data);
    st->data = nullptr;
    // For a table, search_table is the same pointer as data (set in search_rule), so it is cleared
    // and not given back as a block of the pool.
    st->search_table = nullptr;
  } else {
    give(st, &st->search_table);
  }
  give(st, &st->premade_table);
  if (st->own_factors) give(st, &st->class_factors);
  st->own_factors = false;
  give(st, &st->work_block);
  give(st, &st->small_flags);
  give(st, &st->assignment);
  give(st, &st->branch_table);
  give(st, &st->best_by_branches);
  give(st, &st->bonferroni);
  give(st, &st->level_rows);
  give(st, &st->sample_order);
}

namespace {

// The merge search runs with the state's criterion, the one its work block was made for (VARIANCE
// for a node sample of an interval target whatever the run's criterion).
int run_merge(SylSplitSearchState *st, KelTgen *g, KelRule *rule) {
  // The limit passed is branches_with_missing, not max_branches, so a branch reserved for missing
  // is part of the count. The kept adjustments go along only when SYL_SRCH_BONF_KEPT is set.
  return kel400(st->work_block, st->search_table, nullptr, rule, st->criterion, st->input, st->rule_tag,
                st->change_count, st->branches_with_missing, static_cast<double>(st->min_branch_size),
                (st->flags & SYL_SRCH_EXHAUSTIVE) ? 1 : 0, st->adjust_flags, st->cut_rounding, st->cut_decimals,
                g->step_method, g->worth_step_threshold, st->small_flags, st->assignment, st->branch_table, nullptr,
                st->classes > 0 ? st->class_factors : nullptr, st->event_index, st->atom_kind, st->woe_adjustment,
                st->best_by_branches, (st->flags & SYL_SRCH_BONF_KEPT) ? st->bonferroni : nullptr);
}

// The search once the state is ready and a rule is laid out: 0 a rule is built, else what ends it.
int search_rule(KelContext *ctx, SylSplitSearchState *st, KelTgen *g, KelRule *rule) {
  int rc = 0;
  time_start(ctx, kTimeSearch);
  // The first condition that holds decides, so a treatment variable takes precedence over the
  // flags, and known against missing over the quantile and median searches. These four build the
  // rule themselves and skip the merge search's preparation.
  if (st->treatment > 0) {
    rc = syl_srch_treatment(ctx, st, rule);
  } else if (st->flags & SYL_SRCH_ALL_VS_MISSING) {
    rc = syl_srch_all_vs_miss(ctx, st, rule);
  } else if (st->flags & SYL_SRCH_QUANTILE) {
    rc = syl_srch_quantile(ctx, st, rule);
  } else if (st->flags & SYL_SRCH_MEDIAN) {
    rc = syl_srch_median(ctx, st, rule);
  } else {
    if (st->flags & SYL_SRCH_TABLE) {
      SylRunExtension *x = syl_run_extension(ctx);
      if (x != nullptr && x->outspline_table != nullptr) {
        VekDataSet *out = x->outspline_table;
        rc = KelSplnWrap(out, st->data);
        // The pointer is cleared before the data set is closed, so the next table of the run is
        // searched normally. This one ends with 1, that is, without a rule.
        x->outspline_table = nullptr;
        xoclose(out, 0);
        time_stop(ctx, kTimeSearch);
        return rc != 0 ? pass(rc) : 1;
      }
      // There cannot be more branches than bins. With 3 bins in use a limit of 5 becomes 3, and 4
      // with missing when missing has its own branch.
      if (st->max_branches > st->bins_in_use) {
        st->max_branches = st->bins_in_use;
        st->branches_with_missing = st->bins_in_use + (st->missing_policy == SYL_MV_OWN_BRANCH ? 1 : 0);
      }
      st->search_table = st->data;
    } else {
      rc = syl_srch_dxs_populate(ctx, st, g);
      if (rc == 0) rc = syl_srch_dxs_ready(ctx, st, g);
    }
    if (rc == 0) rc = syl_srch_hier_ready(ctx, st, g);
    if (rc == 0) {
      rc = syl_srch_bonferroni(st, g);
      // A plain 1 would be traced by pass at the end; 53 goes through it unchanged.
      if (rc == 1) rc = 53;
    }
    if (rc == 0) rc = run_merge(st, g, rule);
  }
  if (rc == 0) rc = syl_srch_list_pooled(st, rule);
  time_stop(ctx, kTimeSearch);
  return rc != 0 ? pass(rc) : 0;
}
int rank(KelContext *ctx, const SylSplitSearchState *st, KelMemr *memory, int32_t mode, KelRule *rule, int32_t *slot) {
  time_start(ctx, kTimeRank);  // the rule built in the memory's pending slot is ranked
  int32_t input = -1;
  int rc = kel103(rule, nullptr, nullptr, &input, nullptr, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  // A rule that names no input holds no split; the result is 1 and the slot number is not written.
  if (rc != 0 || input <= 0) {
    time_stop(ctx, kTimeRank);
    return 1;
  }
  int32_t index = -1;
  if (mode == 0) {
    const double total = st->total > kUnsetTotal ? st->total : 0.0;
    // index keeps its -1 if the memory does not set it. The result is then still 0 and *slot stays
    // at the -1 the caller put there, so success alone does not mean that the rule was kept.
    rc = kel986(ctx, memory, st->classes, st->levels_without_missing,
                (st->flags & SYL_SRCH_MISSING_BIN) ? 1 : 0, total, 0.0, &index);
  } else if (mode == 1) {
    rc = kel987(memory);
    index = 0;
  } else {
    rc = kel970(memory, 0, dsup_missing());
    index = 0;
  }
  if (rc != 0) return pass(rc);
  if (index >= 0) {
    if (slot != nullptr) *slot = index;
    if (st->missing_policy == SYL_MV_NEAREST && (rc = syl232(ctx, rule, st->data)) != 0) return pass(rc);
  }
  time_stop(ctx, kTimeRank);
  return 0;
}

// The search and ranking once the state is ready and a rule is reserved.
int search(KelContext *ctx, SylSplitSearchState *st, KelTgen *g, KelMemr *memory, int32_t mode, KelRule *rule,
           int32_t *slot) {
  const int rc = search_rule(ctx, st, g, rule);
  return rc != 0 ? rc : rank(ctx, st, memory, mode, rule, slot);
}

// A node sample made ready for the merge search: its rows sorted, counted and weighed.
int sample_ready(KelContext *ctx, SylSplitSearchState *st, KelTgen *g, void *data) {
  int rc = 0;
  SylSampleTask *s = syl_tsmp_get_ptr(data);
  int64_t before = 0, known = 0, usable = 0;
  int32_t distinct = 0, levels = 0;
  int64_t size = 0;
  SylCodeRows codes;
  codes.x = nullptr;
  // Only a nominal input's levels are counted here, on its rows where they are (an interval
  // input's rows are not read before the sort).
  if (syl486(s, &size, nullptr, nullptr, nullptr, nullptr, nullptr) == 0)
    rc = syl_srch_count_levels(st, st->input_level == 0 ? syl_tsmp_input_rows(s) : nullptr, size,
                               g->minimum_category_size, &codes);
  // The merge search gets the rows in the order they came in, as the batch search gets a node's
  // rows: the atoms are ordered from the first row after their own sort.
  if (rc == 0) rc = syl_srch_sample_branch_size(ctx, s, st->min_branch_size, &st->min_branch_size);
  if (rc == 0 && size > 0) {
    void *b = nullptr;
    // The sort writes every row number before it reads one.
    rc = syl_srch_take_unzeroed(st, 8 * size, &b);
    st->sample_order = static_cast<double *>(b);
  }
  // A sample of the node's shared weights and targets gathers its own in the sorted order.
  if (rc == 0) rc = syl_tsmp_take_views(ctx, s);
  // A nominal input's rows may stay as they came where the merge search alone reads them.
  const bool as_came = st->missing_policy == SYL_MV_IN_SEARCH && st->treatment <= 0 &&
                       !(st->flags & (SYL_SRCH_QUANTILE | SYL_SRCH_ALL_VS_MISSING | SYL_SRCH_MEDIAN));
  // An interval input's sorted rows and targets may be gathered by the sort straight into the
  // columns of the table the search lays out (the merge search alone reads them, before atom
  // forming writes over them).
  double *x_to = nullptr, *y_to = nullptr;
  const bool into_table = st->input_level == 2 && st->missing_policy != SYL_MV_NEAREST && st->treatment <= 0 &&
                          !(st->flags & (SYL_SRCH_QUANTILE | SYL_SRCH_ALL_VS_MISSING | SYL_SRCH_MEDIAN)) &&
                          syl_tsmp_can_sort_into(s);
  if (rc == 0 && into_table) rc = syl_srch_dxs_premake(ctx, st, size, &x_to, &y_to);
  bool into = false;
  if (rc == 0 && x_to != nullptr)
    rc = syl_tsmp_sort_for_search_into(ctx, s, st->sample_order, as_came, &before, &known, &usable, &distinct, &levels,
                                       x_to, y_to, &into);
  else if (rc == 0)
    rc = syl_tsmp_sort_for_search_counted(ctx, s, st->sample_order, as_came, codes.x != nullptr ? &codes : nullptr,
                                          &before, &known, &usable, &distinct, &levels);
  // A premade table that the sort did not fill, whether by its own choice or after an error, is
  // released and its pointer cleared, so that no later step takes it for a filled one.
  if (x_to != nullptr && !into) give(st, &st->premade_table);
  if (rc == 0) {
    st->rows_used = usable;
    st->rows_known = known;
    st->distinct = distinct;
    st->levels_without_missing = distinct;
    // Two branches of the minimum size must fit. The size is already scaled: a leaf size of 50,
    // with a node weight of 1000 and 100 of it held in the sample, becomes 5, so 10 usable rows
    // are enough and 9 end the search with 55.
    if (usable < 2 * static_cast<int64_t>(st->min_branch_size)) rc = 55;
    else if (before > usable) st->flags |= SYL_SRCH_FEWER_ROWS;
  }
  if (rc == 0 && st->classes > 0) rc = syl492(ctx, s, st->node, st->classes, st->class_factors, &st->total);
  if (rc == 0) {
    rc = syl486(s, nullptr, &st->sample_weights, nullptr, &st->sample_input, &st->sample_target, nullptr);
    if (rc == 1) rc = 0;
  }
  return rc;
}

}  // namespace

// Searches one input and ranks its rule in one go. A table passed as data is used up by the call.
// The rule is built directly in the slot reserved in the memory, so the reservation must follow
// the preparation, which settles the level, missing policy and level count it depends on.
int syl233(KelContext *ctx, void *data, KelMemr *memory, int32_t mode, int32_t *slot) {
  time_start(ctx, kTimeStart);
  if (slot != nullptr) *slot = -1;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return pass(rc);
  KelTdxyPoolAccount account{ctx->pass_pool, 0, 0};
  SylSplitSearchState st{};
  st.pool = &account;
  KelRule *rule = nullptr;
  bool reserved = false;
  rc = syl_srch_init_struct(&st, ctx, data);
  if (rc == 0 && !(st.flags & SYL_SRCH_TABLE)) rc = sample_ready(ctx, &st, g, data);
  if (rc == 0) {
    rc = kel981(memory, st.input_level, st.missing_policy, st.levels, &rule);
    reserved = rc == 0;
  }
  time_stop(ctx, kTimeStart);
  if (rc == 0) rc = search(ctx, &st, g, memory, mode, rule, slot);

  if (rc == 0) {
    time_start(ctx, kTimePeak);
    const int peak = syl193(ctx);
    time_stop(ctx, kTimePeak);
    // A failure here also undoes a rule already ranked: rc becomes nonzero and the reservation is
    // released below.
    if (peak != 0) rc = pass(peak);
  }
  time_start(ctx, kTimeRelease);
  syl_srch_free(ctx, &st);
  // Covers a table when the setup ended before it set the table flag; syl_srch_free then left it
  // alone. With the flag set the table is already destroyed, and this test keeps it from happening
  // twice.
  if (!(st.flags & SYL_SRCH_TABLE) && kel_tdxy_is_table(data)) KelTdxyDestruct(data);
  if (reserved && rc != 0) kel984(memory);
  time_stop(ctx, kTimeRelease);
  return rc;
}

// The first half of syl233: the rule goes into the caller's block, and the memory, which is const
// here, gets no reservation. syl_srch_rank_built does the rest from the block and the record, so
// the block must stay unchanged until then.
int syl_srch_build(KelContext *ctx, void *data, const KelMemr *memory, KelRule *block, int64_t capacity,
                   SylSrchBuilt *out) {
  *out = SylSrchBuilt{};
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return pass(rc);
  KelTdxyPoolAccount account{ctx->pass_pool, 0, 0};
  SylSplitSearchState st{};
  st.pool = &account;
  rc = syl_srch_init_struct(&st, ctx, data);
  if (rc == 0 && !(st.flags & SYL_SRCH_TABLE)) rc = sample_ready(ctx, &st, g, data);
  if (rc == 0) {
    int64_t bytes = 0;
    // 1: the rule does not fit a slot, which the memory itself raises (on the step's thread).
    rc = kel_memr_rule_block(memory, st.input_level, st.missing_policy, st.levels, block, capacity, &bytes);
    if (rc == 1) rc = -389;
    out->laid_out = rc == 0;
  }
  if (rc == 0) rc = search_rule(ctx, &st, g, block);
  // Filled in on failure too, because syl_srch_rank_built needs kind, policy and categories
  // whenever a rule was laid out. The view bytes must be read before syl_srch_free drops the
  // views.
  out->kind = st.input_level;
  out->policy = st.missing_policy;
  out->categories = st.levels;
  out->classes = st.classes;
  out->levels_without_missing = st.levels_without_missing;
  out->missing_bin = (st.flags & SYL_SRCH_MISSING_BIN) != 0;
  out->total = st.total;
  out->rc = rc;
  if (!(st.flags & SYL_SRCH_TABLE)) out->uncounted = syl_tsmp_view_bytes(syl_tsmp_get_ptr(data));
  syl_srch_free(ctx, &st);
  return rc;
}

int syl_srch_rank_built(KelContext *ctx, KelMemr *memory, int32_t mode, const KelRule *built, const SylSrchBuilt *b,
                        int32_t *slot) {
  if (slot != nullptr) *slot = -1;
  // The blocks the search took count in the training pool's peak as if taken here.
  if (ctx->pass_pool_in_use + b->peak > ctx->pass_pool_peak) ctx->pass_pool_peak = ctx->pass_pool_in_use + b->peak;
  // The peak used above is not written by syl_srch_build, so it has to be put into the record
  // between the two calls.
  int rc = b->rc;
  KelRule *rule = nullptr;
  bool reserved = false;
  // Reserves and copies even if the search failed after the layout, and then releases at the end,
  // as syl233 does in that case. The slot is asked for with the same kind, policy and categories
  // the block was laid out with.
  if (b->laid_out) {
    const int r = kel981(memory, b->kind, b->policy, b->categories, &rule);
    if (r != 0) return r;
    reserved = true;
    std::memcpy(rule, built, static_cast<size_t>(built->header.byte_length));
  }
  if (rc == 0) {
    // The search's own state is gone by now; this one carries the recorded results rank needs and
    // owns no blocks, so nothing is freed for it.
    SylSplitSearchState st{};
    st.classes = b->classes;
    st.levels_without_missing = b->levels_without_missing;
    if (b->missing_bin) st.flags |= SYL_SRCH_MISSING_BIN;
    st.total = b->total;
    st.missing_policy = b->policy;
    rc = rank(ctx, &st, memory, mode, rule, slot);
  }
  if (rc == 0) {
    const int peak = syl193(ctx);
    if (peak != 0) rc = pass(peak);
  }
  if (reserved && rc != 0) kel984(memory);
  return rc;
}
