// Readers of the single record groups that a client sends between whole-model streams.  Each
// group is read and checked whole before it changes the tree or the reader state, so a broken
// group leaves both as they were.
#define DSUP_MODULE "kelmin1n"
#include "kel/store/kelmin1n.h"

#include <cstring>

#include "dsup/vekds.h"
#include "kel/assess/kelgood.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelrule.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmini.h"
#include "kel/store/kelsavei.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

// Child counts are held below this limit so that the cast to the 16-bit child_count of a node
// cannot overflow: 32766 passes, 32767 is refused.
constexpr double kBranchLimit = 32767.0;
constexpr double kWorthCeiling = 1.3407807929943e+154;
constexpr uint64_t kModelIntervalTarget = 0x1000;
constexpr uint32_t kOverviewSequence = 0x40;  // the subtree sequence is up to date

// A value strictly between 0 and the limit.
bool inside(double v, double limit) { return !wzmis(v) && v > 0 && v < limit; }

// An id range row (RULEID, SURRID, WINGID): first id and count, each strictly between 0 and the
// largest 32-bit integer.
int range_of(const double *row, int32_t *first, int32_t *count) {
  // Both numbers are checked before either output is written, so a refused row leaves the caller's
  // values alone. A first id of 40 with a count of 3 covers ids 40, 41 and 42, which is how
  // rule_row tests the range.
  if (!inside(row[1], kIdLimit) || !inside(row[2], kIdLimit)) return DSUP_RAISE(302);
  *first = static_cast<int32_t>(row[1]);
  *count = static_cast<int32_t>(row[2]);
  return 0;
}

}  // namespace

// Takes the node and leaf totals from the first row, then lets the second row's label choose the
// form: ROOT HIGH updates the totals, root and largest id, while NODE HIGH also links one node to
// its children. Both forms end in kel304, which works from the values just stored.
int kel_min_nodes_end(KelContext *ctx, KelModelReadState *s, KelDataSetReader *source, double *row, char *label) {
  if (kel_min_get_ptr(s) == nullptr) return -390;
  if (!kel_min_label_is(label, "N NODES") || !inside(row[1], kIdLimit) || !inside(row[2], kIdLimit))
    return DSUP_RAISE(302);
  // The totals are copied out now because the next read reuses the same row array.
  const auto nodes = static_cast<int32_t>(row[1]);
  const auto leaves = static_cast<int32_t>(row[2]);
  int rc = kel_min_next(source, row, label);
  if (rc != 0) return rc;
  if (!inside(row[1], kIdLimit) || !inside(row[2], kIdLimit)) return DSUP_RAISE(302);
  const auto id = static_cast<int32_t>(row[1]);
  const auto high = static_cast<int32_t>(row[2]);
  KelTgen *g = nullptr;
  KelTrov *v = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0 || (rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
  if (kel_min_label_is(label, "ROOT HIGH")) {
    v->node_count = nodes;
    v->leaf_count = leaves;
    v->root_id = id;
    g->largest_id = high;
  } else if (kel_min_label_is(label, "NODE HIGH")) {
    KelNode *node = nullptr;
    if ((rc = kel_save_find_node(ctx, id, -1, &node, nullptr)) != 0) return rc;
    if ((rc = kel_min_next(source, row, label)) != 0) return rc;
    if (row[0] != -21) return DSUP_RAISE(302);
    bool has_worth = false;
    double worth = 0;
    // The worth row is optional. Without it, the row already read is the one with the first child
    // and the child count, so another row is fetched only inside this branch.
    if (kel_min_label_is(label, "SPLIT WORTH")) {
      // A worth that travelled as .I was at the ceiling or above.
      uint64_t bits = 0;
      // The letter of a missing value sits in the bit pattern of the double, which a numeric
      // comparison cannot tell apart; copying the bytes gives the pattern without breaking
      // aliasing rules.
      std::memcpy(&bits, &row[1], sizeof bits);
      worth = vek_missing_letter(bits) == 'I' ? kWorthCeiling : row[1];
      // A missing worth other than .I is accepted and stored as missing; a negative one is
      // refused.
      if (!wzmis(worth) && !(worth >= 0)) return DSUP_RAISE(302);
      has_worth = true;
      if ((rc = kel_min_next(source, row, label)) != 0) return rc;
      if (row[0] != -21) return DSUP_RAISE(302);
    }
    if (!inside(row[1], kIdLimit) || !inside(row[2], kBranchLimit)) return DSUP_RAISE(302);
    void *rule = nullptr;
    // The rule is looked up only when a worth was sent, and before anything is stored, so a node
    // without a rule fails with its totals and child link unchanged.
    if (has_worth) {
      if ((rc = kel155(node, KEL_SUB_RULES, 0, &rule)) < 0) return DSUP_TRACE(rc);
      if (rule == nullptr) return dsup_named(DSUP_RAISE(302), "split worth of node %d without a rule", id);
    }
    KelNgen *x = nullptr;
    if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
    // This call can fail, so it comes before the plain assignments below.
    if (rule != nullptr && (rc = kel127(static_cast<KelRule *>(rule), worth, KEL_RULE_STAT_WORTH)) != 0)
      return DSUP_TRACE(rc);
    v->node_count = nodes;
    v->leaf_count = leaves;
    g->largest_id = high;
    x->first_child_id = static_cast<int32_t>(row[1]);
    x->child_count = static_cast<int16_t>(row[2]);
  } else {
    return DSUP_RAISE(302);
  }
  // For a model that is not a penalised regression and has a known highest node id, this derives
  // the depths again from the parent links.
  rc = kel304(ctx, s);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Expects a header row, RULEID, an optional SURRID and END, then leaves the id ranges in the
// reader state for rule_row to classify the rows that follow. With rules from 40 (count 3),
// surrogates from 43 (count 2) and a highest node id of 30, row 41 is a primary rule (kind 3) and
// row 44 a surrogate (kind 6).
int kel_min_candidates(KelContext *ctx, KelDataSetReader *source, double *row, char *label, KelModelReadState *s) {
  if (kel_min_get_ptr(s) == nullptr) return -390;
  if (!inside(row[1], kIdLimit)) return DSUP_RAISE(302);
  const auto node_id = static_cast<int32_t>(row[1]);
  // Before version 10 the header's third value is not read, and the group applies to the plant
  // already current.
  int32_t plant = s->current_plant;
  int rc = 0;
  if (s->version >= 10) {
    const double y = row[2];
    if (wzmis(y) || !(y < kIdLimit)) return DSUP_RAISE(302);
    if (y >= 0) {
      plant = static_cast<int32_t>(y);
    } else {
      // A negative plant names the only plant of a tree that has one.
      KelTgen *g = nullptr;
      if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
      if (g->plant_count >= 2) return DSUP_RAISE(302);
      plant = 0;
    }
  }
  int32_t context;
  if (kel_min_label_is(label, "CANDIDATES")) context = 1;
  else if (kel_min_label_is(label, "NEW RULES")) context = 0;
  else return DSUP_RAISE(302);
  // The -1 values stand when no SURRID row comes: rule_row needs a count above 0, so no id can
  // then match as a surrogate.
  int32_t first = 0, count = 0, surrogate_first = -1, surrogate_count = -1;
  if ((rc = kel_min_next(source, row, label)) != 0) return rc;
  if (row[0] != -15 || !kel_min_label_is(label, "RULEID")) return DSUP_RAISE(302);
  if ((rc = range_of(row, &first, &count)) != 0) return rc;
  if ((rc = kel_min_next(source, row, label)) != 0) return rc;
  if (row[0] != -15) return DSUP_RAISE(302);
  if (kel_min_label_is(label, "SURRID")) {
    if ((rc = range_of(row, &surrogate_first, &surrogate_count)) != 0) return rc;
    if ((rc = kel_min_next(source, row, label)) != 0) return rc;
    if (row[0] != -15) return DSUP_RAISE(302);
  }
  if (!kel_min_label_is(label, "END")) return DSUP_RAISE(302);
  // The whole group is sound: the node gives up its rules and its candidate-rule memory for the
  // rules that follow.
  KelNode *node = nullptr;
  // The lookup precedes the removal of rules and the state changes, so an unknown node leaves the
  // reader state pointing where it did.
  if ((rc = kel_save_find_node(ctx, node_id, plant, &node, nullptr)) != 0) return rc;
  if ((rc = kel153(node, KEL_SUB_RULES)) != 0 || (rc = kel153(node, KEL_SUB_RULE_MEMORY)) != 0)
    return DSUP_TRACE(rc);
  s->current_node = node_id;
  s->current_plant = plant;
  s->rule_context = context;
  s->primary_first = first;
  s->primary_count = count;
  s->surrogate_first = surrogate_first;
  s->surrogate_count = surrogate_count;
  return 0;
}

// Points the reader state at one node and one coming rule. Unlike kel_min_candidates, it leaves
// the node's present rules in place.
int kel_min_editrule(KelContext *ctx, KelDataSetReader *source, double *row, char *label, KelModelReadState *s) {
  if (kel_min_get_ptr(s) == nullptr) return -390;
  if (!inside(row[1], kIdLimit) || !inside(row[2], kIdLimit)) return DSUP_RAISE(302);
  const auto node_id = static_cast<int32_t>(row[1]);
  const auto first = static_cast<int32_t>(row[2]);
  // Streams before version 10 carry no plant row, so -1 goes to the lookup and into the reader
  // state.
  int32_t plant = -1;
  int rc = 0;
  if (s->version >= 10) {
    if ((rc = kel_min_next(source, row, label)) != 0) return rc;
    if (!kel_min_label_is(label, "EDIT RULE PLANT") || wzmis(row[1]) || !(row[1] >= 0) || !(row[1] < kIdLimit))
      return DSUP_RAISE(302);
    plant = static_cast<int32_t>(row[1]);
  }
  KelNode *node = nullptr;
  if ((rc = kel_save_find_node(ctx, node_id, plant, &node, nullptr)) != 0) return rc;
  s->current_node = node_id;
  s->current_plant = plant;
  // The rule that follows is the one rule of the edit: its range holds it alone.
  s->primary_first = first;
  s->primary_count = 1;
  // The context records whether the node held rules before the edited one arrives: 3 if it did, 2
  // if it had none.
  s->rule_context = node->entry_counts[KEL_SUB_RULES] > 0 ? 3 : 2;
  return 0;
}

int kel_min_node_valid(KelContext *ctx, KelDataSetReader *source, double *row, char *label) {
  if (!inside(row[1], kIdLimit)) return DSUP_RAISE(302);
  const auto node_id = static_cast<int32_t>(row[1]);
  KelNode *node = nullptr;
  KelNgen *x = nullptr;
  int rc = kel_save_find_node(ctx, node_id, -1, &node, &x);
  if (rc != 0) return rc;
  if ((rc = kel_min_next(source, row, label)) != 0) return rc;
  if (label[0] != 'N' || wzmis(row[1])) return DSUP_RAISE(302);
  const bool profit = kel_min_label_is(label, "N AND PROF");
  if (profit && wzmis(row[2])) return DSUP_RAISE(302);
  x->valid_count = row[1];
  // The profit goes to index 2, so the array must have at least three slots; otherwise the value
  // is passed over.
  if (profit && x->valid_stats != nullptr && x->stat_slot_count > 2) x->valid_stats[2] = row[2];
  // The NOBS row is only recognised here; it stays in row and label as the starting point for the
  // interval or nominal reader.
  if ((rc = kel_min_next(source, row, label)) != 0) return rc;
  if (!kel_min_label_is(label, "NOBS")) return DSUP_RAISE(302);
  const bool interval = (ctx->model_flags & kModelIntervalTarget) != 0;
  rc = interval ? kel_min_node_interval(ctx, source, row, label, node_id)
                : kel_min_node_nominal(ctx, source, row, label, node_id);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
  // The root's validation counts give the class target its validation proportions.
  if (!interval && node_id == v->root_id && (rc = kel729(ctx)) < 0) return DSUP_TRACE(rc);
  // The node's goodness on the validation data, and the subtree sequence no longer holds.
  void *stats = nullptr;
  if ((rc = kel155(node, KEL_SUB_TARGET_STATS, 0, &stats)) < 0) return DSUP_TRACE(rc);
  if (interval) {
    // The first 1 selects the validation figures, as the validation argument does in
    // kel_min_v2_fix.
    rc = kel270(ctx, node, static_cast<KelIntervalNodeStats *>(stats), 1, 1);
  } else {
    void *target = nullptr;
    // A positive lookup result becomes condition 302, so the caller gets an error and not a bare
    // lookup code.
    if ((rc = kel183(ctx->tree, KEL_SLOT_TARGET, &target)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(302);
    rc = kel271(ctx, static_cast<KelClassTarget *>(target), node, static_cast<KelClassNodeStats *>(stats), 1, 1);
  }
  if (rc < 0) return DSUP_TRACE(rc);
  // Cleared last, once every step that can fail has passed.
  v->overview_flags &= ~kOverviewSequence;
  return 0;
}

