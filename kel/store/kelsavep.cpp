// The PARAMETERS group (-5): the tree-generation parameters that a saved model needs to be grown,
// pruned, assessed and scored again the same way.
#define DSUP_MODULE "kelsavep"
#include <cfloat>
#include <cstring>

#include "kel/frame/kelparm.h"
#include "kel/store/kelsavei.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// From 2^53 upward a double no longer holds every integer: 2^53 + 1 converts to 2^53. Rows carry
// doubles, so a seed is compared with this limit before it is written as one.
constexpr double kTwo53 = 9007199254740992.0;
constexpr uint32_t kF3Cutoffs = 0x8;

// Keeps the first error and turns later row calls into no-ops, so kel947 can list its rows without
// testing each one and looks at rc once, after END. The arguments of a skipped call are still
// evaluated, so they must stay valid after a failure.
struct Rows {
  KelModelWriter *w;
  int rc = 0;
  void row(double x, double y, const char *label) {
    if (rc == 0) rc = kel_save_row(w, -5, x, y, label);
  }
};

// For these ids the getter's default is not good enough: param replaces it with missing, so an
// unset one shows as unset in the PLR rows.
bool plr_parameter(int32_t id) { return id == 91 || id == 96 || id == 97 || id == 98 || id == 100; }

// A parameter's value as the getter gives it (its default when unset); a leaf-model parameter
// that is unset is missing.
int param(KelContext *ctx, int32_t id, double *value) {
  *value = dsup_missing();
  // A negative result is an error. A positive one means that the value is a default, which is kept
  // except for the plr_parameter ids. An unset id 100 thus comes back missing, and kel947 leaves
  // out its PLR NWAY row.
  int rc = kel439(ctx, id, value);
  if (rc < 0) return rc;
  if (rc != 0 && plr_parameter(id)) *value = dsup_missing();
  return 0;
}

bool present(double x) { return !wzmis(x); }

// Null marks a kind without a label. kel947 lets KEL_KIND_TREE through, since it writes no kind
// row, and refuses any other unlabelled kind with 318 before a row is written. A new kind
// therefore needs an entry here first.
const char *kind_label(int32_t kind) {
  switch (kind) {
    case KEL_KIND_BAGGING: return "BAGGING";
    case KEL_KIND_BOOST: return "GRADIENT BOOST";
    case KEL_KIND_RULE_INDUCTION: return "RULE INDUCTION";
    case KEL_KIND_OPTION_TREE: return "OPTION TREE";
    case KEL_KIND_GROUPING_FOREST: return "GROUPING FOREST";
    case KEL_KIND_GATM: return "GATM";
    case KEL_KIND_WOE_GROUPING: return "WOE GROUPING";
    case KEL_KIND_FOREST: return "FOREST";
    case KEL_KIND_PLR: return "PLR";
    default: return nullptr;
  }
}

// The policy is the index into the table, with holes at 0 and 5. Policy 5 gives null and
// check_readable refuses it; policy 10 is outside the table, but both callers handle it before
// they use the label.
const char *policy_label(int32_t policy) {
  static const char *const labels[] = {nullptr, "MISS DISTRIBUTE", "MISS USEINSEARCH", "MISS BEST BRANCH",
                                       "MISS BIG BRANCH", nullptr, "MISS FIRSTBRANCH", "MISS LAST BRANCH",
                                       "MISS SEPARATE", "MISS SEPIFANY"};
  return policy >= 1 && policy <= 9 ? labels[policy] : nullptr;
}

// Values that the reader of the group refuses or cannot take back exactly: the save stops before
// the group's first row rather than write a model that does not read back as it was.
int check_readable(KelContext *ctx, const KelTgen *g) {
  double value = 0;
  int rc = 0;
  if (g->missing_policy != 10 && policy_label(g->missing_policy) == nullptr)
    return dsup_named(DSUP_RAISE(166), "missing-value policy %d cannot be saved", g->missing_policy);
  // Policy 4 is accepted and writes no price row. Policies 1 to 3 pick a label in kel947 by
  // position, so a wider range here needs a longer label table there.
  if (g->price_option != 4 && (g->price_option < 1 || g->price_option > 3))
    return dsup_named(DSUP_RAISE(166), "input-price policy %d cannot be saved", g->price_option);
  if (g->model_kind == KEL_KIND_BOOST) {
    if ((rc = param(ctx, 11, &value)) != 0) return DSUP_TRACE(rc);
    // The negated test refuses a NaN as well as a value out of range; 0 is refused and 1 passes.
    if (!(value > 0 && value <= 1)) return dsup_named(DSUP_RAISE(166), "SHRINKAGE=%g cannot be saved", value);
  }
  if (g->model_kind == KEL_KIND_RULE_INDUCTION) {
    double a = 0, b = 0;
    if ((rc = param(ctx, 58, &a)) != 0 || (rc = param(ctx, 57, &b)) != 0) return DSUP_TRACE(rc);
    if (!(a > 0) || !(b > 0)) return dsup_named(DSUP_RAISE(166), "rule-induction settings %g, %g cannot be saved", a, b);
  }
  if (g->model_kind == KEL_KIND_BAGGING || g->model_kind == KEL_KIND_BOOST || g->model_kind == KEL_KIND_FOREST) {
    if ((rc = param(ctx, 76, &value)) != 0) return DSUP_TRACE(rc);
    // The seed matters only if the STOCHASTIC row will be written, so this condition must match
    // the one in kel947. A seed of 2^53 - 1 passes; 2^53 + 1 rounds to 2^53 and is refused too.
    if (present(value) && value > 0 && static_cast<double>(g->random_seed) >= kTwo53)
      return dsup_named(DSUP_RAISE(166), "SEED=%llu cannot be saved exactly",
                        static_cast<unsigned long long>(g->random_seed));
  }
  return 0;
}

}  // namespace

// Checks all settings and reads all parameters first, then writes the rows from PARAMETERS to END.
// A refused setting or failed getter thus leaves no part of the group behind, while a writer that
// fails midway can. New getters belong before the first row.
int kel947(KelContext *ctx, KelModelWriter *writer) {
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(323);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t kind = g->model_kind;
  if (kind != KEL_KIND_TREE && kind_label(kind) == nullptr) return DSUP_RAISE(318);
  if ((rc = check_readable(ctx, g)) != 0) return rc;
  const int32_t version = kel_save_version(ctx);
  const double missing = dsup_missing();

  // Taken before the loop, because the loop selects one plant after another and this one has to be
  // selected again afterwards.
  const int32_t current = g->current_plant;
  double nodes = 0, leaves = 0;
  KelTrov *overview = nullptr;
  // Runs at least once, so a plant count of 0 still counts plant 0. Three plants of one node each
  // give totals of 3 nodes and 3 leaves.
  for (int32_t i = 0; i < (g->plant_count > 0 ? g->plant_count : 1); ++i) {
    if ((rc = kel179(ctx->tree, i)) != 0 || (rc = kel198(ctx->tree, &overview)) != 0) return DSUP_TRACE(rc);
    nodes += overview->node_count;
    leaves += overview->leaf_count;
  }
  // The root id comes from plant 0, whichever plant was current. This also leaves plant 0
  // selected, so the next step has to switch back only when current is above 0.
  if ((rc = kel179(ctx->tree, 0)) != 0 || (rc = kel198(ctx->tree, &overview)) != 0) return DSUP_TRACE(rc);
  const int32_t root = overview->root_id;
  if (current > 0 && (rc = kel179(ctx->tree, current)) != 0) return DSUP_TRACE(rc);

  // Every value the rows take, read before the first row goes out.
  enum { P2, P6, P7, P9, P11, P16, P18, P19, P20, P21, P24, P27, P28, P29, P31, P32, P34, P51, P57, P58, P59, P61,
         P69, P73, P74, P75, P76, P79, P81, P82, P91, P95, P96, P97, P98, P100, PCOUNT };
  // Must list the ids in the order of the enum above: p[P11] is the value of id 11 only because
  // both stand at the same position. Add or remove an entry in both.
  static const int32_t ids[PCOUNT] = {2,  6,  7,  9,  11, 16, 18, 19, 20, 21, 24, 27, 28, 29, 31, 32, 34, 51, 57,
                                      58, 59, 61, 69, 73, 74, 75, 76, 79, 81, 82, 91, 95, 96, 97, 98, 100};
  double p[PCOUNT];
  // Every id is read whatever the model kind, so a getter error stops the save even for a
  // parameter whose row this kind would not write.
  for (int i = 0; i < PCOUNT; ++i)
    if ((rc = param(ctx, ids[i], &p[i])) != 0) return DSUP_TRACE(rc);
  int32_t target_levels = 0;
  // Only a negative result is an error here. The level count limits the CUTOFF and CONSTANT COST
  // lists below.
  if ((rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &target_levels, nullptr, nullptr)) < 0)
    return DSUP_TRACE(rc);

  Rows r{w};
  r.row(nodes, leaves, "PARAMETERS");
  if (g->application_mode == 1) r.row(missing, missing, "APP GROUPING");
  switch (kind) {
    case KEL_KIND_TREE: break;
    case KEL_KIND_BOOST: r.row(p[P11], g->selected_iteration, "GRADIENT BOOST"); break;
    case KEL_KIND_RULE_INDUCTION:
      r.row(p[P58], p[P57], "RULE INDUCTION");
      // A value of DBL_MAX is treated like a missing one: no row.
      if (present(p[P59]) && p[P59] < DBL_MAX) r.row(p[P59], missing, "RIP NONEVENT");
      break;
    case KEL_KIND_OPTION_TREE:
      r.row(missing, p[P32], "OPTION TREE");
      r.row(p[P34], missing, "OPTION WORTH");
      // The list goes out in pairs behind its length of 6: {2, 3, 4, 5, 6, 7} becomes (6, 2), (3,
      // 4), (5, 6), (7, missing). A first entry below 1 drops all four rows.
      if (g->rule_vector[0] >= 1) {
        const int32_t *e = g->rule_vector;
        r.row(6, e[0], "OPTION MAXRULES");
        r.row(e[1], e[2], "OPTION MAXRULES");
        r.row(e[3], e[4], "OPTION MAXRULES");
        r.row(e[5], missing, "OPTION MAXRULES");
      }
      break;
    case KEL_KIND_GATM: r.row(g->gatm_parameter, missing, "GATM"); break;
    case KEL_KIND_PLR:
      r.row(p[P97], p[P96], "PLR");
      r.row(p[P91], p[P98], "PLR ITERATIONS");
      if (present(p[P100])) r.row(p[P100], missing, "PLR NWAY");
      break;
    // Kinds whose label is all they write. The label is not null here, since unlabelled kinds were
    // refused at the top and the single tree has its own case.
    default: r.row(missing, missing, kind_label(kind)); break;
  }
  if ((kind == KEL_KIND_BAGGING || kind == KEL_KIND_BOOST || kind == KEL_KIND_FOREST) && present(p[P76]) && p[P76] > 0)
    r.row(p[P76], static_cast<double>(g->random_seed), "STOCHASTIC");
  if (g->flag_word2 != 0 || g->flag_word5 != 0) {
    // Bits 0x08 and 0x40 are never written, and 0x20 is written only if 0x40 was set: 0x68 gives
    // 0x20, but 0x28 gives 0. The row still goes out when the masks leave only zeros.
    uint32_t a = g->flag_word2 & ~0x08u & ~0x40u;
    if (!(g->flag_word2 & 0x40)) a &= ~0x20u;
    r.row(a, g->flag_word5 & 0x7F, "MORE FLAGS");
  }
  r.row(root, g->largest_id, "ROOTID");
  // The leaf size as the block holds it (the getter's default when it is unset).
  double leaf_size = g->leaf_size != KEL_INT_SENTINEL ? g->leaf_size : p[P16];
  // -1 stands for a split size that was not given.
  double split_size = (g->flag_word4 & KEL_F4_SPLITSIZE_GIVEN) ? p[P61] : -1;
  // Older versions take missing in place of a size that is not positive. A leaf size of 0 with no
  // split size is written as (missing, missing) at version 9 and as (0, -1) at version 10.
  if (version < 10) {
    if (!(leaf_size > 0)) leaf_size = missing;
    if (!(split_size > 0)) split_size = missing;
  }
  r.row(leaf_size, split_size, "MINSIZE");
  r.row(p[P21], p[P20], "MAXDEPTH");
  // The block holds the count less one; adding 1.0 rather than 1 does the sum in double.
  r.row(g->rule_count_less_one + 1.0, p[P31], "MAXSPLITS");
  r.row(p[P69], p[P9], "WORTH");
  if (present(p[P74]) || present(p[P75])) r.row(p[P74], p[P75], "ALPHA");
  if (g->missing_policy != 10) r.row(missing, missing, policy_label(g->missing_policy));
  if (g->price_option >= 1 && g->price_option <= 3) {
    static const char *const price[] = {"PRICE CHEAPEST", "PRICE HANDICAP", "PRICE IGNORE"};
    r.row(p[P73], p[P51], price[g->price_option - 1]);
  }
  double sample = p[P27];
  // Below version 10 a sample of 1 or less, or a NaN, is written as missing.
  if (version < 10 && !(sample > 1)) sample = missing;
  r.row(sample, (g->flag_word3 & KEL_F3_MEMSIZE_GIVEN) ? p[P6] : missing,
        (g->flag_word1 & KEL_F1_NODESAMPLE_ALL) ? "NODESAMPLE ALL" : "NODESAMPLE");
  if (p[P29] > 1 || p[P28] > 1) r.row(p[P29], p[P28], "NODEVSAMPLE");
  if (p[P24] > 1 || present(p[P79])) r.row(p[P24], p[P79], "MINCATSIZE");
  if (version >= 10 && p[P95] >= 0) r.row(p[P95], missing, "REUSEVAR");
  if (p[P81] >= 0) r.row(p[P81], missing, "SPLITPRECISION");
  // The row is left out only when both methods are 6; if one differs, both are written.
  if (g->group_method_interval != 6 || g->group_method_ordinal != 6)
    r.row(g->group_method_interval, g->group_method_ordinal, "GROUP METHOD");
  if (present(p[P82])) r.row(p[P82], missing, "WOE ADJ");
  int32_t measure = g->assessment_measure;
  // Measure 9 is written as 5 for older versions; the block itself keeps 9.
  if (version < 10 && measure == 9) measure = 5;
  r.row(measure, p[P18], "SEQ GOOD");
  // The mask drops the low eight bits of the word, which belong to the PADJUST row, and also bits
  // 22, 23, 30 and 31.
  r.row(g->subtree_leaf_count, g->flag_word1 & 0x3F3FFF00u, "SUBTREE");
  if (g->validation_sequence_mode != 0) r.row(g->validation_sequence_mode, missing, "SEQ B VALID");
  // The step threshold has no getter of its own: it is the block's value.
  r.row(g->step_method, g->worth_step, "STEP");
  r.row(p[P19], p[P2], "MAXATOMS");
  r.row(p[P7], missing, "DISCRETE");
  // Any other node model kind writes neither of the two WING rows.
  const char *wing = g->node_model_kind == 0   ? "WING BAYES"
                     : g->node_model_kind == 2 ? "WING LOGIT"
                     : g->node_model_kind == 4 ? "WING WTAVE"
                     : g->node_model_kind == 5 ? "WING REGRESS"
                                               : nullptr;
  if (wing != nullptr) {
    r.row(g->node_model_inputs, g->node_model_branches, wing);
    r.row(g->node_model_leaf_size, g->node_model_parameter_size, "WING SIZE");
  }
  if (g->flag_word3 & KEL_F3_PVALUE) {
    // A stream of version 9 or older carries INPUTS in bit 0x1 (its reader moves the bit to 0x10):
    // the mark of an input count of -1 stays out of it, the count itself says so.
    const uint32_t flags = g->flag_word1 & (version < 10 ? 0xFEu : 0xFFu);
    // A count of -1 is written as it is; -2 and below become missing.
    r.row(g->adjustment_input_count < -1 ? missing : g->adjustment_input_count, flags, "PADJUST");
  }
  if (g->flag_word3 & kF3Cutoffs) {
    const int32_t n = target_levels < g->level_value_count ? target_levels : g->level_value_count;
    if (n > 0 && g->level_values != nullptr) {
      const double *c = g->level_values;
      r.row(n, c[0], "CUTOFF");
      // The first row holds the count and one cutoff, the others hold two each. {0.1, 0.2, 0.3}
      // gives (3, 0.1), (0.2, 0.3); with two cutoffs the last row is (0.2, missing).
      for (int32_t i = 1; i < n; i += 2) r.row(c[i], i + 1 < n ? c[i + 1] : missing, "CUTOFF");
    }
  }
  if (g->flag_word3 & KEL_F3_CONSTANT_COSTS) {
    r.row(target_levels, missing, "CONSTANT COST");
    const int32_t n = target_levels < g->constant_cost_count ? target_levels : g->constant_cost_count;
    // Rows carry the level's number from 1, and missing costs are skipped, so the numbers can have
    // gaps: {missing, 4} writes only (2, 4).
    for (int32_t i = 0; i < n && g->constant_costs != nullptr; ++i)
      if (present(g->constant_costs[i])) r.row(i + 1, g->constant_costs[i], "CONSTANT COST");
  }
  r.row(0, missing, "END");
  return r.rc != 0 ? DSUP_TRACE(r.rc) : 0;
}
