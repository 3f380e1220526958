// The entry of the training engine: training by model kind (syl191), the single-tree step that
// binds a training request to the leaves concerned and runs the data passes (syl192), the binding
// itself (syl_rday_train_bind), this deliverable's train-one-tree entry (kel991) and the
// penalised-regression model's training (SylRdayPlr).
//
// The nodes a step works below come from the run extension's node list, the inputs of the grouping
// kinds from its grouping list; both are consumed: freed, with their counts 0, on every return.
#define DSUP_MODULE "sylrday"
#include <cstring>

#include "kel/grow/kelrmix.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/keldo.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/assess/keleval.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"

namespace {

constexpr int32_t kLeafNodeKind = 7;     // the node's task record among its sub-capsules
constexpr int32_t kRulesKind = 3;        // the node's primary and competing rules
constexpr int32_t kRuleMemoryKind = 0;   // the node's candidate-rule memory
constexpr double kWorthMargin = 1.0 + 4096.0 / 9007199254740992.0;  // 1 + 4096 x 2^-53

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool generic(const KelContext *ctx) { return (ctx->run_flags & KEL_RUN_GENERIC) != 0; }

void free_list(int32_t **list, int32_t *count) {
  if (*list != nullptr) vmfree_handler(v_global_gcb_anchor->proc_pool, *list, -1, 0);
  *list = nullptr;
  *count = 0;
}

// The start-node list is consumed by every binding, whatever it answers.
struct StartNodes {
  SylRunExtension *x;
  int32_t count() const { return x != nullptr ? x->node_list_count : 0; }
  const int32_t *ids() const { return x != nullptr ? x->node_list : nullptr; }
  ~StartNodes() {
    if (x != nullptr) free_list(&x->node_list, &x->node_list_count);
  }
};

int has_rules(KelNode *node, bool *out) { return syl_rday_node_has_rules(node, out); }

// The worth of a marked leaf of request 7: its primary rule's, else its best candidate's.
int leaf_worth(KelNode *node, double *worth) {
  *worth = 0;
  void *rule = nullptr;
  int rc = kel155(node, kRulesKind, 0, &rule);
  if (rc == 0 && rule != nullptr) return traced(kel106(static_cast<const KelRule *>(rule), worth, 0));
  if (rc < 0) return traced(rc);
  void *memory = nullptr;
  rc = kel155(node, kRuleMemoryKind, 0, &memory);
  if (rc == 1 || memory == nullptr) return 0;
  if (rc != 0) return traced(rc);
  int32_t input = 0;
  double ranking = 0;
  rc = kel978(static_cast<const KelMemr *>(memory), 1, &input, worth, &ranking);
  return rc == 1 ? 0 : traced(rc);
}

// Marks the leaves below each listed node (bit KEL_NGEN_MARKED); for requests 6 and 7 only leaves
// with rules, and an empty list walks the whole plant.  *marked counts the leaves newly marked.
int mark_leaves(KelContext *ctx, int32_t request, int32_t n, const int32_t *ids, int32_t *marked) {
  const bool with_rules = request == 6 || request == 7;
  const int32_t starts = n > 0 ? n : 1;
  for (int32_t i = 0; i < starts; ++i) {
    int32_t at = n > 0 ? ids[i] : 0;
    for (;;) {
      KelNode *node = nullptr;
      int rc = kel540(ctx->tree, at, KEL_WALK_PRE, 0, &at, &node, nullptr);
      if (rc != 0) return traced(rc);
      if (at == 0) break;
      KelNgen *s = nullptr;
      if ((rc = kel160(node, &s)) != 0) return traced(rc);
      if (s->child_count > 0 || (s->ngen_flags & KEL_NGEN_MARKED)) continue;
      bool fits = true;
      if (with_rules && (rc = has_rules(node, &fits)) != 0) return rc;
      if (!fits) continue;
      s->ngen_flags |= KEL_NGEN_MARKED;
      ++*marked;
    }
  }
  return 0;
}

// The start value given with a request, and whether the binding records the edit.
void request_settings(const KelContext *ctx, const KelTgen *g, int32_t request, int32_t *start, bool *record) {
  *record = false;
  switch (request) {
    case 1: case 2: case 9: *start = 0; break;
    case 5: case 6: case 7:
      *start = 1;
      *record = (ctx->run_flags & SYL_RUN_EDITING) != 0;
      break;
    case 8: *start = 1; break;
    case 10: *start = g->maximum_new_depth; break;
    default: *start = 0; break;  // 3 and 4: no caller binds them
  }
}

// The single-tree step shared by syl191 (kinds 3, 4) and syl192.
int single_tree(KelContext *ctx, int32_t request, int32_t argument) {
  ctx->pass_pool_measured_peak = 0;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = syl_rday_train_bind(ctx, request, argument)) != 0) return traced(rc);
  const int32_t before = g->largest_id;
  int64_t passes = 0;
  if ((rc = syl188(ctx, g->current_plant, 1, nullptr, &passes)) != 0) return traced(rc);
  if (g->largest_id == before) return 1;
  g->flag_word2 |= SYL_F2_NODES_CREATED;
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  ov->overview_flags &= ~KEL_TROV_DERIVED_MASK;
  if (passes != 0 && !generic(ctx)) xpmlog(600, 19, static_cast<long long>(passes));
  if (g->model_kind == KEL_KIND_OPTION_TREE && (rc = KelRmixPostTrain(ctx)) != 0) return traced(rc);
  return 0;
}

// The grouping kinds' inputs: the leading entries of the grouping list that are 1 or more.
int32_t leading_inputs(const SylRunExtension *x) {
  if (x == nullptr || x->grouping_list == nullptr) return 0;
  int32_t n = 0;
  while (n < x->grouping_list_count && x->grouping_list[n] >= 1) ++n;
  return n;
}

int train_by_kind(KelContext *ctx, const KelTgen *g, int32_t request, int32_t argument) {
  SylRunExtension *x = syl_run_extension(ctx);
  switch (g->model_kind) {
    case KEL_KIND_BAGGING: case KEL_KIND_FOREST: return syl180(ctx);
    case KEL_KIND_BOOST: return syl184(ctx);
    case KEL_KIND_RULE_INDUCTION: return dsup_named(DSUP_RAISE(387), "training by rule induction (PROC=INDUCTION)");
    case KEL_KIND_OPTION_TREE: case KEL_KIND_TREE: return single_tree(ctx, request, argument);
    case KEL_KIND_GROUPING_FOREST: case KEL_KIND_WOE_GROUPING:
      return syl_rday_grouping_forest(ctx, leading_inputs(x), x != nullptr ? x->grouping_list : nullptr);
    case KEL_KIND_GATM: return syl_rday_gatm(ctx);
    case KEL_KIND_PLR: return SylRdayPlr(ctx);
    default: return 0;  // kind 9 and any above 10: nothing to train
  }
}

}  // namespace

int syl_rday_node_has_rules(KelNode *node, bool *out) {
  int32_t count = 0;
  int rc = kel154(node, kRulesKind, &count);
  if (rc != 0) return traced(rc);
  *out = count > 0;
  if (*out) return 0;
  void *memory = nullptr;
  rc = kel155(node, kRuleMemoryKind, 0, &memory);
  if (rc == 1 || memory == nullptr) return 0;
  if (rc != 0) return traced(rc);
  int32_t ranked = 0;
  if ((rc = kel972(static_cast<const KelMemr *>(memory), &ranked, nullptr, nullptr, nullptr, nullptr)) != 0)
    return traced(rc);
  *out = ranked >= 1;
  return 0;
}

int syl_rday_train_bind(KelContext *ctx, int32_t request, int32_t argument) {
  StartNodes list{syl_run_extension(ctx)};
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  // Which leaves are concerned: every leaf, or the marked ones.
  bool marking = false;
  int32_t concerned = 0;
  if (request == 6 || request == 7) {
    marking = true;
    if ((rc = mark_leaves(ctx, request, list.count(), list.ids(), &concerned)) != 0) return rc;
  } else {
    bool whole = list.count() == 0;
    for (int32_t i = 0; !whole && i < list.count(); ++i) whole = list.ids()[i] == ov->root_id;
    if (whole) {
      concerned = ov->leaf_count;
    } else {
      marking = true;
      if ((rc = mark_leaves(ctx, request, list.count(), list.ids(), &concerned)) != 0) return rc;
    }
  }
  if (concerned <= 0) return 1;
  int32_t start = 0;
  bool record = false;
  request_settings(ctx, g, request, &start, &record);
  const bool one_leaf = request == 7 && concerned > 1;
  KelNode *chosen = nullptr;
  SylNodeTasks *chosen_tasks = nullptr;
  double best = 0;
  int32_t at = 0;
  for (;;) {
    KelNode *node = nullptr;
    if ((rc = kel548(ctx->tree, at, &at, &node)) < 0) return traced(rc);
    if (rc == 1 || at == 0) break;
    if (node == nullptr) continue;
    KelNgen *s = nullptr;
    if ((rc = kel160(node, &s)) != 0) return traced(rc);
    if ((s->ngen_flags & KEL_NGEN_GHOST) || s->child_count > 0) continue;
    int32_t had = 0;
    if ((rc = kel154(node, kLeafNodeKind, &had)) != 0) return traced(rc);
    SylNodeTasks *tasks = nullptr;
    if ((rc = syl423(ctx, s->node_id, s->plant, node, &tasks)) != 0) return traced(rc);
    if (had == 0) s->ngen_flags &= ~KEL_NGEN_NEW;
    if (marking && !(s->ngen_flags & KEL_NGEN_MARKED)) {
      if ((rc = syl325(tasks, 9, 0, nullptr, -1, g->growth_change_count)) != 0) return traced(rc);
      continue;
    }
    s->ngen_flags &= ~KEL_NGEN_MARKED;
    if (one_leaf) {
      if ((rc = syl325(tasks, 9, 0, nullptr, -1, g->growth_change_count)) != 0) return traced(rc);
      if (had > 0 && g->price_option != 4 && (rc = syl327(tasks, g->price_option, g->price_51)) != 0)
        return traced(rc);
      double worth = 0;
      if ((rc = leaf_worth(node, &worth)) != 0) return rc;
      if (worth > best) {
        chosen = node;
        chosen_tasks = tasks;
        best = worth * kWorthMargin;
      }
      continue;
    }
    if ((rc = SylTaskNodeStackAdd(ctx, g, s->node_id, KEL_INT_SENTINEL, s)) != 0) return traced(rc);
    if (record && (rc = kel058(ctx, s->node_id, s->plant, -1)) != 0) return traced(rc);
    if ((rc = syl325(tasks, request, start, ctx->variable_set, argument, g->growth_change_count)) != 0)
      return traced(rc);
  }
  if (!one_leaf) return 0;
  if (chosen == nullptr) return 1;
  KelNgen *s = nullptr;
  if ((rc = kel160(chosen, &s)) != 0) return traced(rc);
  if ((rc = SylTaskNodeStackAdd(ctx, g, s->node_id, KEL_INT_SENTINEL, s)) != 0) return traced(rc);
  if (record && (rc = kel058(ctx, s->node_id, s->plant, -1)) != 0) return traced(rc);
  return traced(syl325(chosen_tasks, 7, start, ctx->variable_set, argument, g->growth_change_count));
}

int syl192(KelContext *ctx, int32_t request, int32_t argument) { return single_tree(ctx, request, argument); }

int syl191(KelContext *ctx, int32_t request, int32_t argument) {
  SylRunExtension *x = syl_run_extension(ctx);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc == 0) {
    ctx->pass_pool_measured_peak = 0;
    rc = train_by_kind(ctx, g, request, argument);
    const bool single = g->model_kind == KEL_KIND_OPTION_TREE || g->model_kind == KEL_KIND_TREE;
    if (rc == 0 && (!single || request == 10) && !generic(ctx)) {
      xpmlog(600, 18, static_cast<long long>(ctx->pass_pool_peak));
      ctx->pass_pool_peak = 0;
    }
  }
  if (x != nullptr) free_list(&x->grouping_list, &x->grouping_list_count);
  return traced(rc);
}

int kel991(KelContext *ctx) {
  int rc = syl166(ctx);
  if (rc == 0) rc = syl191(ctx, 10, -1);
  if (ctx->train_input != nullptr) {
    const int released = syl161(syl_inds_get_ptr(ctx->train_input));
    vmfree_handler(v_global_gcb_anchor->proc_pool, ctx->train_input, -1, 0);
    ctx->train_input = nullptr;
    if (rc == 0 || rc == 1) rc = released != 0 ? released : rc;
  }
  return traced(rc);
}

int SylRdayPlr(KelContext *ctx) { return traced(SylPlrWrap(ctx, 1, nullptr)); }
