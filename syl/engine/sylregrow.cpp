// Plot data of the inputs of a role (one series of data passes serving queued plot requests), and
// re-growing the tree below one node: the node's own or a stored split is applied again (requests 5
// and 6), or the node is grown anew one level deep (request 10), recorded as an undoable edit.
#define DSUP_MODULE "sylrday"
#include <climits>

#include "kel/rules/kelmemr.h"
#include "kel/rules/kelnlib.h"
#include "kel/tree/keldo.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/assess/kelv2p.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "syl/engine/sylengine.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvplt.h"
#include "syl/engine/syltq.h"
#include "syl/front/sylfront.h"
#include "syl/tasks/syltnxy.h"

namespace {

constexpr int32_t kIntervalLevel = 2;
constexpr int32_t kDefaultPlotBins = 102;
constexpr int32_t kRequestResplit = 5, kRequestResplitSurrogates = 6, kRequestGrow = 10;


int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Whether the node has a split to apply again: the rule of the input copied from its candidates, or
// rules of its own, or a rule in its candidate memory.
int has_split(KelContext *ctx, int32_t id, KelNode *node, int32_t rule, bool *yes) {
  *yes = false;
  int rc = 0;
  if (rule >= 1) {
    rc = kel533(ctx, id, node, rule);
    if (rc != 0 && rc != 1) return traced(rc);
    *yes = rc == 0;
    return 0;
  }
  return syl_rday_node_has_rules(node, yes);
}

// MAXNEWDEPTH set to one level for the step, put back on every path.
struct NewDepth {
  KelTgen *g;
  int16_t saved;
  explicit NewDepth(KelTgen *tgen) : g(tgen), saved(tgen->maximum_new_depth) { g->maximum_new_depth = 1; }
  ~NewDepth() { g->maximum_new_depth = saved; }
};

}  // namespace

int syl190(KelContext *ctx, int32_t id, int32_t plant, int32_t rule) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  void *cap = nullptr;
  if ((rc = KelTreeGetCapPtr(ctx->tree, id, plant == INT32_MIN ? -1 : plant, &cap)) != 0) return traced(rc);
  auto *node = static_cast<KelNode *>(cap);
  KelNgen *x = nullptr;
  if ((rc = kel160(node, &x)) != 0) return traced(rc);
  if ((rc = kel559(ctx, x->plant)) != 0) return traced(rc);
  bool resplit = false;
  if ((rc = has_split(ctx, id, node, rule, &resplit)) != 0) return rc;
  SylRunExtension *ext = nullptr;
  if ((rc = syl626(ctx, &ext)) != 0) return traced(rc);
  if (ext->node_list != nullptr) vmfree_handler(v_global_gcb_anchor->proc_pool, ext->node_list, -1, 0);
  ext->node_list = static_cast<int32_t *>(dsup_alloc(8));
  ext->node_list_count = 0;
  if (ext->node_list == nullptr) return DSUP_NOMEM(8);
  ext->node_list[0] = id;
  ext->node_list_count = 1;
  NewDepth depth(g);
  const int32_t plant_of_node = x->plant;
  if (resplit) {
    int32_t surrogates = 0;
    if ((rc = kel154(node, KEL_SUB_SURROGATES, &surrogates)) != 0) return traced(rc);
    rc = syl192(ctx, surrogates < 2 ? kRequestResplit : kRequestResplitSurrogates, -1);
  } else {
    const bool recorded = (ctx->run_flags & SYL_RUN_EDITING) != 0 && ctx->edit_stack != nullptr;
    if (recorded && (rc = kel067(ctx, id, plant_of_node, -1)) != 0) {
      vmfree_handler(v_global_gcb_anchor->proc_pool, ext->node_list, -1, 0);
      ext->node_list = nullptr;
      ext->node_list_count = 0;
      return traced(rc);
    }
    rc = syl192(ctx, kRequestGrow, rule);
    if (recorded && rc != 0) {
      // Nothing grew, or the step failed: the tree and the edit stack are left as they were.
      const int undone = kel069(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (undone != 0 && undone != 1 && rc == 1) rc = undone;
    }
  }
  if (rc != 0) return traced(rc);
  if (g->model_kind == KEL_KIND_GROUPING_FOREST || g->model_kind == KEL_KIND_WOE_GROUPING) {
    int32_t present = 0;
    if (kel185(ctx->tree, KEL_SLOT_VARIABLE_MAP, -1, &present) == 0 && present != 0) {
      KelModelVariableMap *map = nullptr;
      KelTrov *ov = nullptr;
      if ((rc = syl425(ctx, &map)) != 0 || (rc = kel198(ctx->tree, &ov)) != 0) return traced(rc);
      if ((rc = kelv10(map, ov->plant_variable, 1)) != 0) return traced(rc);
    }
  }
  return 0;
}

int syl189(KelContext *ctx, int32_t role, int32_t *list, int32_t bins) {
  // The inputs of the role; those that can be plotted are kept.
  int32_t n = 0;
  for (int32_t k = 0;; ++k) {
    int32_t v = 0;
    const int rc = kel652(ctx->variable_set, role, k, &v);
    if (rc == 1) break;
    if (rc != 0) return traced(rc);
    list[n++] = v;
  }
  return syl_plot_inputs(ctx, n, list, bins);
}

int syl_plot_inputs(KelContext *ctx, int32_t count, int32_t *list, int32_t bins) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelVariableSet *set = ctx->variable_set;
  // Interval inputs without a range cannot be binned: the list keeps the others, in order.
  int32_t n = 0;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t v = list[k];
    int32_t level = 0;
    if ((rc = kel668(set, v, &level)) < 0) return traced(rc);
    if (level == kIntervalLevel) {
      double lo = 0, hi = 0;
      if ((rc = kel658(set, v, &lo, &hi)) < 0) return traced(rc);
      if (wzmis(lo) || wzmis(hi) || !(lo < hi)) continue;
    }
    list[n++] = v;
  }
  if (n == 0) return 1;
  if (bins > 1) g->plot_word = bins;
  else if (g->plot_word < 1) g->plot_word = kDefaultPlotBins;
  if ((rc = kelv90(ctx, n, list)) != 0) return traced(rc);
  // Inputs whose bins have the plot's count already need no pass (marked negative meanwhile).
  for (int32_t i = 0; i < n; ++i) {
    int32_t pseudo = 0;
    if ((rc = kel65a(set, list[i], &pseudo)) < 0) return traced(rc);
    if (rc == 1) continue;
    void *table = nullptr;
    if ((rc = kel647(set, pseudo, &table)) < 0) return traced(rc);
    if (rc == 1 || table == nullptr) continue;
    auto *t = static_cast<KelCategoryBinTable *>(table);
    int32_t entries = 0, asked = 0;
    if ((rc = kelv85(t, nullptr, nullptr, nullptr, &entries, &asked, nullptr)) != 0) return traced(rc);
    if (entries > 0 && asked == g->plot_word) list[i] = -list[i];
    else if ((rc = kelv83(t)) != 0) return traced(rc);
  }
  SylTaskQueue *queue = nullptr;
  if ((rc = syl424(ctx, &queue)) != 0) return traced(rc);
  for (int32_t i = 0; i < n; ++i) {
    if (list[i] < 0) {
      list[i] = -list[i];
      continue;
    }
    if ((rc = syl730(list[i], queue)) != 0) return traced(rc);
  }
  rc = syl188(ctx, 0, 0, nullptr, nullptr);
  return rc == 0 || rc == 1 ? 0 : traced(rc);
}
