// CLADECOPY, CLADEPASTE and CLADEIMPORT: the splitting rules below a node are copied into the
// context's rule library and grown again under a leaf, or a subtree is read from a saved model and
// grafted on a leaf; the new nodes then get their statistics from one series of data passes.
//
// A paste or an import is one edit of the tree-edit stack when the context keeps one: UNDO removes
// the grafted subtree, and a graft that fails part way is taken back at once rather than leaving a
// half-grown subtree in the tree.
#define DSUP_MODULE "sylgrm"
#include "syl/front/sylclade.h"

#include <climits>
#include <cstring>

#include "kel/assess/kelgood.h"
#include "kel/rules/kelnlib.h"
#include "kel/rules/kelrule.h"
#include "kel/store/kelmin.h"
#include "kel/tree/keldo.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"
#include "syl/front/sylrlib.h"

namespace {

enum : int { S_COPY_MAXDEPTH = 2, S_COPY_NODE = 3, S_IMPORT_INMODEL = 2, S_IMPORT_NODE = 3, S_PASTE_NODE = 2 };
constexpr int32_t kUnset = INT32_MIN;
constexpr int32_t kDefaultDepth = 4;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// An int32 map from the procedure pool with every entry unset, freed with its owner.
struct Map {
  int32_t *at = nullptr;
  ~Map() {
    if (at != nullptr) dsup_free(at);
  }
  int make(int32_t entries) {
    const int64_t bytes = static_cast<int64_t>(kel731(4 * static_cast<uint64_t>(entries)));
    at = static_cast<int32_t *>(dsup_alloc(bytes));
    if (at == nullptr) return DSUP_NOMEM(bytes);
    for (int32_t i = 0; i < entries; ++i) at[i] = kUnset;
    return 0;
  }
};

int node_of(KelContext *ctx, int32_t id, KelNode **node, KelNgen **x) {
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(ctx->tree, id, -1, &cap);
  if (rc != 0) return traced(rc);
  *node = static_cast<KelNode *>(cap);
  return traced(kel160(*node, x));
}

int primary_rule(KelNode *node, KelRule **rule) {
  void *r = nullptr;
  int rc = kel155(node, KEL_SUB_RULES, 0, &r);
  if (rc != 0) return traced(rc < 0 ? rc : -387);
  *rule = static_cast<KelRule *>(r);
  return 0;
}

int largest_id(KelContext *ctx, int32_t *out) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  *out = g->largest_id;
  return 0;
}

// The checks the three statements share: kind, editing state, node present and in range.
// 0 to go on, 1 when the statement ends quietly, else the status or error.
int statement_node(KelContext *ctx, VekStmtRecord *r, int slot, int missing_status, int32_t *node) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind != KEL_KIND_TREE) {
    syl_note_statement(r);
    return 1;
  }
  if (!(ctx->run_flags & SYL_RUN_EDITING)) {
    char name[33];
    syl_statement_name(r, name);
    xpmlog(600, 32, name);
    return 1;
  }
  if (!syl_given(r, slot)) return missing_status;
  const double v = syl_number(r, slot);
  if (wzmis(v) || !(v > 0) || v > g->largest_id) {
    int32_t shown = INT32_MAX;
    if (!wzmis(v) && v < -2147483648.0) shown = INT32_MIN;
    else if (!wzmis(v) && v <= 2147483647.0) shown = static_cast<int32_t>(v);
    return dsup_named(DSUP_STATUS(216), "%d", shown);
  }
  *node = static_cast<int32_t>(v);
  return 0;
}

// Records the graft below a leaf on the edit stack (when the context keeps one), so that UNDO
// removes it.
int record_graft(KelContext *ctx, int32_t node, bool *recorded) {
  *recorded = false;
  if (ctx->edit_stack == nullptr) return 0;
  int rc = kel067(ctx, node, -1, -1);
  if (rc != 0) return traced(rc);
  *recorded = true;
  return 0;
}

// Takes a failed graft back: the recorded edit is undone (its nodes removed), else the subtree
// grown so far is pruned away so that the target is a leaf again.
void take_back(KelContext *ctx, int32_t node, bool recorded) {
  if (recorded) {
    kel069(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  KelNode *n = nullptr;
  KelNgen *x = nullptr;
  if (node_of(ctx, node, &n, &x) == 0 && x->child_count > 0) kel535(ctx, node, x->plant);
}

}  // namespace

int syl_grm_clade_copy_rlib(KelContext *ctx, int32_t node, int32_t depth_limit, int32_t *count,
                            int32_t *largest_branches, KelRuleLibrary *library) {
  if (depth_limit < 0) depth_limit = INT32_MAX;
  int32_t largest = 0;
  int rc = largest_id(ctx, &largest);
  if (rc != 0) return rc;
  if (library != nullptr && largest < 2) return DSUP_RAISE(388);
  // Per node id: its library slot (or a mark that it was taken) and its depth below the start.
  Map slots, depth;
  if ((rc = slots.make(largest + 1)) != 0 || (rc = depth.make(largest + 1)) != 0) return rc;
  int32_t taken = 0, widest = INT32_MIN;
  // The walk is run to its end whatever happens, so that no node keeps a walk cursor.
  int failure = 0;
  for (int32_t at = node, first = 1;; first = 0) {
    KelNode *n = nullptr;
    rc = kel540(ctx->tree, at, KEL_WALK_PRE, 0, &at, &n, nullptr);
    if (rc != 0) return traced(rc);
    if (at == 0 || (first == 0 && at == node)) break;
    if (failure != 0 || at > largest) continue;
    KelNgen *x = nullptr;
    if ((failure = traced(kel160(n, &x))) != 0) continue;
    const bool start = at == node;
    const bool parent_taken = !start && x->parent_id > 0 && x->parent_id <= largest && slots.at[x->parent_id] != kUnset;
    if (!start && !parent_taken) continue;  // below a node that is a leaf of the clade
    depth.at[at] = start ? 0 : depth.at[x->parent_id] + 1;
    if (x->child_count <= 0 || (x->ngen_flags & KEL_NGEN_GHOST) || depth.at[at] > depth_limit) continue;
    KelRule *rule = nullptr;
    if ((failure = primary_rule(n, &rule)) != 0) continue;
    int32_t branches = 0;
    if ((failure = traced(kel103(rule, nullptr, nullptr, nullptr, &branches, nullptr, nullptr))) != 0) continue;
    if (branches > widest) widest = branches;
    int32_t slot = 1;
    if (library != nullptr) {
      KelNode *pn = nullptr;
      KelNgen *px = nullptr;
      int32_t parent_slot = 0, branch = 0;
      if (!start) {
        if ((failure = node_of(ctx, x->parent_id, &pn, &px)) != 0) continue;
        parent_slot = slots.at[x->parent_id];
        branch = at - px->first_child_id + 1;
      }
      if ((failure = traced(KelRlibRegisterCopy(library, parent_slot, branch, rule, &slot))) != 0) continue;
    }
    slots.at[at] = slot;
    ++taken;
  }
  if (failure != 0) return failure;
  if (count != nullptr) *count = taken;
  if (largest_branches != nullptr) *largest_branches = widest;
  return 0;
}

int SylGrmCladeCopy(KelContext *ctx, int32_t node, int32_t depth_limit, int32_t *rules_held, int32_t *slots_used) {
  if (rules_held != nullptr) *rules_held = 0;
  if (slots_used != nullptr) *slots_used = 0;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind != KEL_KIND_TREE)
    return dsup_named(DSUP_RAISE(387), "a clade is copied from a single tree only, not from a model of kind %d",
                      static_cast<int>(g->model_kind));
  if (!(ctx->run_flags & SYL_RUN_EDITING))
    return dsup_named(DSUP_RAISE(387), "a clade is copied only while the tree is being edited");
  KelNode *n = nullptr;
  KelNgen *x = nullptr;
  if ((rc = node_of(ctx, node, &n, &x)) != 0) return rc;
  if (x->child_count <= 0) {
    if (ctx->rule_library != nullptr && (rc = KelRlibClear(ctx->rule_library)) != 0) return traced(rc);
    return 0;
  }
  int32_t count = 0, widest = 0;
  if ((rc = syl_grm_clade_copy_rlib(ctx, node, depth_limit, &count, &widest, nullptr)) != 0) return rc;
  if (ctx->rule_library != nullptr) {
    int32_t max_rules = 0, max_branches = 0;
    if ((rc = KelRlibGetInfo(ctx->rule_library, nullptr, &max_rules, nullptr, nullptr, &max_branches)) != 0 ||
        (rc = KelRlibClear(ctx->rule_library)) != 0)
      return traced(rc);
    if (max_rules < count || max_branches < widest) {
      dsup_free(ctx->rule_library);
      ctx->rule_library = nullptr;
    }
  }
  if (ctx->rule_library == nullptr) {
    KelRuleLibrary *lib = nullptr;
    if ((rc = KelRlibAllocAndInit(count, widest, &lib)) != 0) return traced(rc);
    ctx->rule_library = lib;
  }
  auto *lib = static_cast<KelRuleLibrary *>(ctx->rule_library);
  if ((rc = syl_grm_clade_copy_rlib(ctx, node, depth_limit, nullptr, nullptr, lib)) != 0) {
    KelRlibClear(lib);  // a copy abandoned half way leaves an empty library, not a partial clade
    return rc;
  }
  return traced(KelRlibGetInfo(lib, rules_held, nullptr, slots_used, nullptr, nullptr));
}

int syl_grm_clade_paste_rlib(KelContext *ctx, KelRuleLibrary *library, int32_t node) {
  int32_t held = 0, used = 0;
  int rc = KelRlibGetInfo(library, &held, nullptr, &used, nullptr, nullptr);
  if (rc != 0) return traced(rc);
  if (held == 0) return 1;
  Map nodes;
  if ((rc = nodes.make(used + 1)) != 0) return rc;
  int32_t slot = 0;
  KelRule *rule = nullptr;
  for (int step = KelRlibDepthWalk(library, 0, &slot, &rule); step == 0;
       step = KelRlibDepthWalk(library, slot, &slot, &rule)) {
    int32_t target = node;
    if (slot != 1) {
      int32_t parent_slot = 0, branch = 0;
      if ((rc = KelRlibGet(library, slot, nullptr, &parent_slot, &branch, nullptr)) != 0) return traced(rc);
      KelNode *pn = nullptr;
      KelNgen *px = nullptr;
      if (parent_slot < 1 || nodes.at[parent_slot] == kUnset) return DSUP_RAISE(387);
      if ((rc = node_of(ctx, nodes.at[parent_slot], &pn, &px)) != 0) return rc;
      target = px->first_child_id + branch - 1;
    }
    nodes.at[slot] = target;
    KelNode *tn = nullptr;
    KelNgen *tx = nullptr;
    if ((rc = node_of(ctx, target, &tn, &tx)) != 0) return rc;
    int32_t ordinal = 0;
    if ((rc = kel171(tn, KEL_SUB_RULES, rule, &ordinal)) != 0) return traced(rc);
    if ((rc = kel529(ctx, target, tx->plant)) != 0) return traced(rc);
  }
  return 0;
}

int syl_grm_clade_stats(KelContext *ctx, int32_t node) {
  int rc = syl318(ctx, node);
  if (rc != 0) return traced(rc);
  if ((rc = SylMinPrepLeafStats(ctx, node)) != 0) return traced(rc);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  rc = syl188(ctx, g->current_plant, 1, nullptr, nullptr);
  if (rc != 0 && rc != 1) return traced(rc);
  if ((rc = syl283(ctx, node)) != 0) return traced(rc);
  return traced(kel276(ctx, node));
}

int SylGrmCladePaste(KelContext *ctx, int32_t node, int32_t *rules_held, int32_t *slots_used) {
  if (rules_held != nullptr) *rules_held = 0;
  if (slots_used != nullptr) *slots_used = 0;
  if (ctx->rule_library == nullptr) return 0;
  KelNode *n = nullptr;
  KelNgen *x = nullptr;
  int rc = node_of(ctx, node, &n, &x);
  if (rc != 0) return rc;
  if (x->child_count > 0) return dsup_named(DSUP_STATUS(217), "%d", node);
  int32_t held = 0;
  if ((rc = KelRlibGetInfo(ctx->rule_library, &held, nullptr, nullptr, nullptr, nullptr)) != 0) return traced(rc);
  bool recorded = false;
  if (held > 0 && (rc = record_graft(ctx, node, &recorded)) != 0) return rc;
  // The target's candidate rules and its own rules go; its statistics start again.
  if ((rc = kel153(n, KEL_SUB_RULE_MEMORY)) < 0 || (rc = kel522(n, 3)) < 0) {
    take_back(ctx, node, recorded);
    return traced(rc);
  }
  rc = syl_grm_clade_paste_rlib(ctx, static_cast<KelRuleLibrary *>(ctx->rule_library), node);
  if (rc == 1) return 0;
  if (rc == 0) rc = syl_grm_clade_stats(ctx, node);
  if (rc != 0) {
    take_back(ctx, node, recorded);
    return rc;
  }
  return traced(KelRlibGetInfo(ctx->rule_library, rules_held, nullptr, slots_used, nullptr, nullptr));
}

int SylGrmCladeImport(KelContext *ctx, VekDataSet *table, int32_t source, int32_t node, int32_t, int32_t depth,
                      int32_t *count) {
  if (count != nullptr) *count = 0;
  KelNode *n = nullptr;
  KelNgen *x = nullptr;
  int rc = node_of(ctx, node, &n, &x);
  if (rc != 0) return rc;
  if (x->child_count > 0) return dsup_named(DSUP_STATUS(217), "%d", node);
  bool recorded = false;
  if ((rc = record_graft(ctx, node, &recorded)) != 0) return rc;
  int32_t splits = 0, nodes = 0;
  (void)depth;
  rc = KelMinCladeFrom(ctx, table, source, node, &splits, &nodes);
  if (rc == 0) rc = syl_grm_clade_stats(ctx, node);
  if (rc != 0) {
    take_back(ctx, node, recorded);
    return traced(rc);
  }
  if (count != nullptr) *count = nodes;
  return 0;
}

int SylGrmCladeCopyStmt(KelContext *ctx, VekStmtRecord *r) {
  int32_t node = 0;
  int rc = statement_node(ctx, r, S_COPY_NODE, 215, &node);
  if (rc != 0) return rc == 1 ? 0 : rc;
  int32_t depth = kDefaultDepth;
  if (syl_given(r, S_COPY_MAXDEPTH)) {
    const double d = syl_number(r, S_COPY_MAXDEPTH);
    if (wzmis(d) || d < 0 || d > 2147483647.0) return dsup_named(DSUP_RAISE(166), "MAXDEPTH=%g", d);
    depth = static_cast<int32_t>(d);
  }
  int32_t used = 0;
  if ((rc = SylGrmCladeCopy(ctx, node, depth, nullptr, &used)) != 0) return traced(rc);
  xpmlog(600, 49, used > 0 ? used - 1 : 0, node);
  return 0;
}

// CLADEPASTE and CLADEIMPORT: the node added to, and the note of the nodes added.
int graft_statement(KelContext *ctx, VekStmtRecord *r, bool import) {
  int32_t node = 0;
  int rc = statement_node(ctx, r, import ? S_IMPORT_NODE : S_PASTE_NODE, 214, &node);
  if (rc != 0) return rc == 1 ? 0 : rc;
  int32_t added = 0;
  if (import) {
    VekDataSet *table = syl_table(r, S_IMPORT_INMODEL);
    if (table == nullptr) return 239;
    if ((rc = SylGrmCladeImport(ctx, table, 0, node, 0, 0, &added)) != 0) return traced(rc);
  } else if ((rc = SylGrmCladePaste(ctx, node, nullptr, &added)) != 0) {
    return traced(rc);
  }
  xpmlog(600, 50, added > 0 ? added - 1 : 0, node);
  return 0;
}

int SylGrmCladePasteStmt(KelContext *ctx, VekStmtRecord *r) { return graft_statement(ctx, r, false); }

int SylGrmCladeImportStmt(KelContext *ctx, VekStmtRecord *r) { return graft_statement(ctx, r, true); }
