// Single record groups that a client exchanges with the library outside a whole-model stream: a
// node's validation statistics (NODE VALID), the end of the nodes of a tree or of a changed subtree,
// a node's candidate or new rules, and a rule that replaces or proposes a node's split.
#define DSUP_MODULE "kelsave1n"
#include <climits>

#include "dsup/vekds.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/store/kelsavei.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

// Each exported writer resolves its node through kel_save_find_node, checks the writer's tag with
// checked_writer, gathers what it needs from the tree and then emits rows through kel_save_row,
// where a negative id names the kind of group. kel924, kel927 and kel935 return 1 before any row
// when the node has nothing to save; failures come back as negative codes. The writer's next_id is
// the shared state: start_ids sets it, the rule groups advance it, and restore_ids rewinds it for
// a muted writer.
constexpr uint64_t kModelIntervalTarget = 0x1000;

// The candidate-rule memory of a node (its first kind-0 sub-capsule), or null.
int memory_of(KelNode *node, KelMemr **memr) {
  *memr = nullptr;
  // A node without the sub-capsule is a success with a null result, so callers must test the
  // pointer as well as the return code.
  if (node->entry_counts[KEL_SUB_RULE_MEMORY] <= 0) return 0;
  void *block = nullptr;
  int rc = kel155(node, KEL_SUB_RULE_MEMORY, 0, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  *memr = static_cast<KelMemr *>(block);
  return 0;
}

// The output is set only when the tag matches, so on -323 the caller's pointer keeps its old
// value.
int checked_writer(KelModelWriter *writer, KelModelWriter **w) {
  if (!kel_save_tagged(writer, KEL_WRITER_TAG)) return DSUP_RAISE(323);
  *w = writer;
  return 0;
}

// The next free rule id when it is not set yet: the caller's first id when it passed one of 1 or
// more, else the HIGH NODE ID row and the highest node id + 1.
int start_ids(KelContext *ctx, KelModelWriter *w, int32_t given) {
  // Any value of 0 or more counts as set and wins over the caller's id, so successive groups on
  // one writer continue a single numbering.
  if (w->next_id != INT32_MIN && w->next_id >= 0) return 0;
  if (given >= 1) {
    w->next_id = given;
    return 0;
  }
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // With a highest node id of 12 the row carries 12 in X and numbering starts at 13, which keeps
  // rule ids clear of existing node ids. next_id changes only once the row is written.
  if ((rc = kel_save_row(w, -17, g->largest_id, dsup_missing(), "HIGH NODE ID")) != 0) return DSUP_TRACE(rc);
  w->next_id = g->largest_id + 1;
  return 0;
}

// A muted writer hands out the same ids again: its next free id goes back to what it was.
void restore_ids(KelModelWriter *w, int32_t remembered) {
  // An unset negative value is restored too, so the following call goes through start_ids again. A
  // remembered 0 is left alone.
  if ((w->sink & KEL_SINK_MUTED) && remembered != 0) w->next_id = remembered;
}

}  // namespace

// The node of an id in a plant (below 0: the current plant); absent: -302 named.
int kel_save_find_node(KelContext *ctx, int32_t id, int32_t plant, KelNode **node, KelNgen **ngen) {
  void *cap = nullptr;
  int rc = plant < 0 ? kel183(ctx->tree, id, &cap) : KelTreeGetCapPtr(ctx->tree, id, plant, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) return dsup_named(DSUP_RAISE(302), "node %d", id);
  *node = static_cast<KelNode *>(cap);
  // The node's general block is fetched only for callers that pass a place for it; node is already
  // set if this step fails.
  if (ngen != nullptr && (rc = kel160(*node, ngen)) != 0) return DSUP_TRACE(rc);
  return 0;
}

int kel924(KelContext *ctx, KelModelWriter *writer, int32_t node_id) {
  KelModelWriter *w = nullptr;
  int rc = checked_writer(writer, &w);
  if (rc != 0) return rc;
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  if ((rc = kel_save_find_node(ctx, node_id, -1, &node, &x)) != 0) return rc;
  // A missing, zero or negative count ends the call before the first row, so the output holds no
  // empty group.
  if (wzmis(x->valid_count) || !(x->valid_count > 0)) return 1;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  void *stats = nullptr;
  if ((rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats)) < 0) return DSUP_TRACE(rc);
  if (stats == nullptr) return dsup_named(DSUP_RAISE(387), "statistics of node %d", node_id);
  void *target = nullptr;
  const bool interval = (ctx->model_flags & kModelIntervalTarget) != 0;
  // Only the nominal path takes the target slot; an interval model skips the lookup and passes no
  // target on.
  if (!interval && (rc = kel_save_slot(ctx->tree, KEL_SLOT_TARGET, &target)) < 0) return DSUP_TRACE(rc);
  const double missing = dsup_missing();
  if ((rc = kel_save_row(w, -22, node_id, missing, "NODE VALID")) != 0) return DSUP_TRACE(rc);
  // The label tells a reader whether Y can hold a profit. With decision bits set but fewer than
  // three statistic slots, the label stays N AND PROF and Y is missing.
  if (g->flag_word1 & KEL_F1_DECISION_BITS) {
    const double profit = x->valid_stats != nullptr && x->stat_slot_count > 2 ? x->valid_stats[2] : missing;
    rc = kel_save_row(w, node_id, x->valid_count, profit, "N AND PROF");
  } else {
    rc = kel_save_row(w, node_id, x->valid_count, missing, "N WITHOUT PROF");
  }
  if (rc != 0) return DSUP_TRACE(rc);
  rc = interval ? kel_save_node_interval(w, node_id, stats, 0)
                : kel_save_node_nominal(ctx, w, node_id, target, stats, x, 0);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// A negative node_id closes the whole tree with two rows naming the root; otherwise the group
// closes the subtree changed at that node and adds its worth and branch rows.
int kel946(KelContext *ctx, KelModelWriter *writer, int32_t node_id) {
  KelModelWriter *w = nullptr;
  int rc = checked_writer(writer, &w);
  if (rc != 0) return rc;
  KelTgen *g = nullptr;
  KelTrov *v = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0 || (rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
  const double missing = dsup_missing();
  if (node_id < 0) {
    if ((rc = kel_save_row(w, -21, v->node_count, v->leaf_count, "N NODES")) != 0 ||
        (rc = kel_save_row(w, -21, v->root_id, g->largest_id, "ROOT HIGH")) != 0)
      return DSUP_TRACE(rc);
    return 0;
  }
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  if ((rc = kel_save_find_node(ctx, node_id, -1, &node, &x)) != 0) return rc;
  // The primary rule's worth, when the version carries it and the rule has one.
  double worth = missing;
  // Worth stays missing below version 9 or without a rule, and the SPLIT WORTH row is then left
  // out. It is read before the first row, so a failed lookup leaves no partial group.
  if (kel_save_version(ctx) > 8 && node->entry_counts[KEL_SUB_RULES] > 0) {
    void *rule = nullptr;
    if ((rc = kel155(node, KEL_SUB_RULES, 0, &rule)) < 0) return DSUP_TRACE(rc);
    if (rule != nullptr && (rc = kel106(static_cast<KelRule *>(rule), &worth, KEL_RULE_STAT_WORTH)) < 0)
      return DSUP_TRACE(rc);
  }
  // The node and leaf counts are those of the current tree, not of the subtree under node_id.
  if ((rc = kel_save_row(w, -21, v->node_count, v->leaf_count, "N NODES")) != 0 ||
      (rc = kel_save_row(w, -21, node_id, g->largest_id, "NODE HIGH")) != 0)
    return DSUP_TRACE(rc);
  if (!wzmis(worth) && (rc = kel_save_row(w, -21, kel_save_worth(worth), missing, "SPLIT WORTH")) != 0)
    return DSUP_TRACE(rc);
  rc = kel_save_row(w, -21, x->first_child_id, x->child_count, "NODE BRANCH");
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// The counts are zeroed first and filled before the writer is checked, so they are valid even when
// the writer is refused. first_id is both input and output: it proposes a start and receives the
// id actually used.
int kel927(KelContext *ctx, KelModelWriter *writer, int32_t node_id, int32_t plant, int32_t candidates,
           int32_t *first_id, int32_t *rule_count, int32_t *surrogate_count) {
  if (rule_count != nullptr) *rule_count = 0;
  if (surrogate_count != nullptr) *surrogate_count = 0;
  KelNode *node = nullptr;
  int rc = kel_save_find_node(ctx, node_id, -1, &node, nullptr);
  if (rc != 0) return rc;
  int32_t rules = 0, surrogates = 0;
  // Candidates come from the rule memory and report no surrogates; new rules are counted from the
  // node's own sub-capsules.
  if (candidates) {
    KelMemr *memr = nullptr;
    if ((rc = memory_of(node, &memr)) != 0) return rc;
    if (memr != nullptr && (rc = kel972(memr, &rules, nullptr, nullptr, nullptr, nullptr)) != 0)
      return DSUP_TRACE(rc);
  } else if (node->entry_counts[KEL_SUB_RULES] > 0) {
    rules = node->entry_counts[KEL_SUB_RULES];
    surrogates = node->entry_counts[KEL_SUB_SURROGATES];
  }
  if (rules <= 0) return 1;
  if (rule_count != nullptr) *rule_count = rules;
  if (surrogate_count != nullptr) *surrogate_count = surrogates;
  KelModelWriter *w = nullptr;
  if ((rc = checked_writer(writer, &w)) != 0) return rc;
  const int32_t remembered = w->next_id;
  const double missing = dsup_missing();
  rc = start_ids(ctx, w, first_id != nullptr ? *first_id : 0);
  if (rc == 0 && first_id != nullptr) *first_id = w->next_id;
  if (rc == 0)
    rc = kel_save_row(w, -15, node_id, kel_save_version(ctx) >= 10 ? plant : missing,
                      candidates ? "CANDIDATES" : "NEW RULES");
  // Each row announces a first id and a count, and the ids are reserved only after it is written.
  // From next_id 13 with 3 rules and 2 surrogates, RULEID carries 13 and 3, SURRID 16 and 2, and
  // next_id ends at 18.
  if (rc == 0 && (rc = kel_save_row(w, -15, w->next_id, rules, "RULEID")) == 0) w->next_id += rules;
  if (rc == 0 && surrogates > 0 && (rc = kel_save_row(w, -15, w->next_id, surrogates, "SURRID")) == 0)
    w->next_id += surrogates;
  if (rc == 0) rc = kel_save_end(w);
  // Runs on the failure path as well, so a muted writer is rewound whatever the outcome.
  restore_ids(w, remembered);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel935(KelContext *ctx, KelModelWriter *writer, int32_t node_id, int32_t plant) {
  KelNode *node = nullptr;
  int rc = kel_save_find_node(ctx, node_id, plant, &node, nullptr);
  if (rc != 0) return rc;
  KelMemr *memr = nullptr;
  if ((rc = memory_of(node, &memr)) != 0) return rc;
  int32_t rules = 0;
  // An existing rule memory decides alone: if it is empty the call returns 1 without falling back
  // to the node's rules.
  if (memr != nullptr) {
    if ((rc = kel972(memr, &rules, nullptr, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  } else {
    rules = node->entry_counts[KEL_SUB_RULES];
  }
  if (rules <= 0) return 1;
  KelModelWriter *w = nullptr;
  if ((rc = checked_writer(writer, &w)) != 0) return rc;
  KelRule *rule = nullptr;
  if (memr != nullptr) {
    rc = kel977(memr, 0, &rule, nullptr);
  } else {
    void *block = nullptr;
    rc = kel155(node, KEL_SUB_RULES, 0, &block);
    rule = static_cast<KelRule *>(block);
  }
  if (rc < 0) return DSUP_TRACE(rc);
  if (rule == nullptr) return dsup_named(DSUP_RAISE(387), "primary rule of node %d", node_id);
  const int32_t remembered = w->next_id;
  rc = start_ids(ctx, w, 0);
  // Y holds the id under which kel951 writes the rule below, which ties the edit to its rows. The
  // plant needs a row of its own, from version 10 on, because X and Y are both taken.
  if (rc == 0) rc = kel_save_row(w, -20, node_id, w->next_id, "EDIT RULE");
  if (rc == 0 && kel_save_version(ctx) >= 10) rc = kel_save_row(w, -20, plant, dsup_missing(), "EDIT RULE PLANT");
  // The id is consumed only when the whole rule was written; after a failure next_id still names
  // it.
  if (rc == 0 && (rc = kel951(ctx, w, w->next_id, rule, 0, -1.0)) == 0) ++w->next_id;
  restore_ids(w, remembered);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}
