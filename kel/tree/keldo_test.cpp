// The edit history: grow, prune and re-split records on a hand-grown tree, undone and redone with the
// whole live tree compared against the state it must return to; the capacity drop, the discard of
// undone records, the acceptance rules of a prune, and pool refusal in the middle of an edit or an undo.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/test_conditions.h"
#include "kel/rules/kelnlib_testutil.h"
#include "kel/tree/keldo.h"

namespace {

using nlibtest::Grown;

// The standard tree (1 -> 2, 3; 3 -> 4, 5, 6) with an edit history.
struct Edits : Grown {
  Edits() {
    standard();
    EXPECT_EQ(kel736(ctx), 0);
  }
  KelEditOperationStack *stack() const { return kel_do_get_ptr(ctx->edit_stack); }
  int32_t done() const {
    int32_t d = -1;
    kel062(stack(), &d, nullptr);
    return d;
  }
  int32_t redo() const {
    int32_t r = -1;
    kel062(stack(), nullptr, &r);
    return r;
  }
  // Splits a leaf on X at the cut.
  void split(int32_t id, double cut) {
    cuts(id, X, {cut});
    ASSERT_EQ(kel529(ctx, id, 0), 0);
  }
  int prune(std::vector<int32_t> &ids, int32_t keep_rules = 1, int32_t *pruned = nullptr) {
    return kel065(ctx, static_cast<int32_t>(ids.size()), ids.data(), nullptr, nullptr, keep_rules, 0, nullptr,
                  KEL_NLIB_KEEP_ALL, pruned);
  }
};

// The live tree: counts, then every stored node that is not a ghost with its identity, links,
// flags and rules.
std::string dump(const Grown &g) {
  std::ostringstream o;
  KelTrov *v = g.overview();
  o << "nodes " << v->node_count << " leaves " << v->leaf_count << "\n";
  for (int32_t id = 1; id <= g.ctx->tgen->largest_id; ++id) {
    KelNode *n = g.node(id);
    KelNgen *x = g.ngen(id);
    if (n == nullptr || x == nullptr || (x->ngen_flags & KEL_NGEN_GHOST) != 0) continue;
    o << id << ": id " << x->node_id << " parent " << x->parent_id << " first " << x->first_child_id << " children "
      << x->child_count << " depth " << x->depth << " flags " << std::hex << x->ngen_flags << std::dec << " share " << x->node_share;
    int32_t rules = 0;
    EXPECT_EQ(kel154(n, KEL_SUB_RULES, &rules), 0);
    for (int32_t i = 0; i < rules; ++i) {
      void *r = nullptr;
      EXPECT_EQ(kel155(n, KEL_SUB_RULES, i, &r), 0);
      const auto *rule = static_cast<const KelRule *>(r);
      o << " rule(" << rule->input << " " << rule->kind << " " << rule->branches << ")";
    }
    o << "\n";
  }
  return o.str();
}

// The stored ghost ids.
std::vector<int32_t> ghosts(const Grown &g) {
  std::vector<int32_t> out;
  for (int32_t id = 1; id <= g.ctx->tgen->largest_id; ++id) {
    KelNgen *x = g.ngen(id);
    if (x != nullptr && (x->ngen_flags & KEL_NGEN_GHOST) != 0) out.push_back(id);
  }
  return out;
}

bool any_marked(const Grown &g) {
  for (int32_t id = 1; id <= g.ctx->tgen->largest_id; ++id) {
    KelNgen *x = g.ngen(id);
    if (x != nullptr && (x->ngen_flags & KEL_NGEN_MARKED) != 0) return true;
  }
  return false;
}

struct Report {
  int32_t id = -9, plant = -9, kind = -9, pairs = -9;
  int32_t *ids = nullptr, *plants = nullptr;
};
int undo(KelContext *ctx, Report *r) { return kel069(ctx, &r->id, &r->plant, &r->kind, &r->pairs, &r->ids, &r->plants); }
int redo(KelContext *ctx, Report *r) { return kel066(ctx, &r->id, &r->plant, &r->kind, &r->pairs, &r->ids, &r->plants); }

}  // namespace

TEST(KelEditStack, GrowPruneAndResplitUndoAndRedoToEachState) {
  Edits e;
  std::vector<std::string> states{dump(e)};
  // Grow below leaf 2: the leaf is recorded, then the caller finds its rule and splits it.
  ASSERT_EQ(kel067(e.ctx, 2, -1, 0), 0);
  e.split(2, 2);
  states.push_back(dump(e));
  // Prune 3; the new leaf keeps the rules of the old node.
  std::vector<int32_t> ids{3};
  int32_t pruned = -1;
  ASSERT_EQ(e.prune(ids, 1, &pruned), 0);
  EXPECT_EQ(pruned, 1);
  EXPECT_EQ(e.ngen(3)->child_count, 0);
  EXPECT_NE(e.ctx->tgen->flag_word3 & KEL_F3_PRUNE_RECORDED, 0u);
  states.push_back(dump(e));
  // Re-split the root: its subtree is put aside, the leaf keeps its rule, the caller splits anew.
  ASSERT_EQ(kel058(e.ctx, 1, -1, 0), 0);
  EXPECT_EQ(e.ngen(1)->child_count, 0);
  int32_t rules = 0;
  ASSERT_EQ(kel154(e.node(1), KEL_SUB_RULES, &rules), 0);
  EXPECT_EQ(rules, 1);
  ASSERT_EQ(kel529(e.ctx, 1, 0), 0);
  states.push_back(dump(e));
  for (size_t k = 1; k < states.size(); ++k) ASSERT_NE(states[k], states[k - 1]) << k;
  EXPECT_EQ(e.done(), 3);

  // Undo reports a grow as 1 and a prune as 0; each undo gives back the state before its edit.
  struct Step {
    int32_t kind, node;
  };
  const Step undone[] = {{2, 1}, {0, 3}, {1, 2}};
  std::vector<int32_t> handles;
  for (int k = 0; k < 3; ++k) {
    Report r;
    ASSERT_EQ(undo(e.ctx, &r), 0) << k;
    EXPECT_EQ(r.kind, undone[k].kind) << k;
    EXPECT_EQ(r.id, undone[k].node) << k;
    EXPECT_EQ(r.plant, 0) << k;
    ASSERT_EQ(r.pairs, 1) << k;
    EXPECT_EQ(r.ids[0], undone[k].node) << k;
    EXPECT_GT(r.ids[1], 6) << k;  // every pair holds a kept subtree now, the grow's from this undo
    EXPECT_EQ(r.plants, nullptr);
    handles.push_back(r.ids[1]);
    EXPECT_EQ(dump(e), states[2 - k]) << k;
  }
  Report none;
  EXPECT_EQ(undo(e.ctx, &none), 1);
  EXPECT_EQ(none.kind, -9);
  EXPECT_EQ(e.done(), 0);
  EXPECT_EQ(e.redo(), 3);

  // Redo reports the recorded kind and gives back the state after the edit.
  for (int k = 0; k < 3; ++k) {
    Report r;
    ASSERT_EQ(redo(e.ctx, &r), 0) << k;
    EXPECT_EQ(r.kind, k) << k;
    EXPECT_EQ(r.id, undone[2 - k].node) << k;
    EXPECT_EQ(dump(e), states[k + 1]) << k;
  }
  EXPECT_EQ(redo(e.ctx, &none), 1);

  // A second round of undo uses the same kept subtrees.
  for (int k = 0; k < 3; ++k) {
    Report r;
    ASSERT_EQ(undo(e.ctx, &r), 0) << k;
    EXPECT_EQ(r.ids[1], handles[static_cast<size_t>(k)]) << k;
    EXPECT_EQ(dump(e), states[2 - k]) << k;
  }
  // Asking what an undo would do changes nothing.
  Report r;
  ASSERT_EQ(redo(e.ctx, &r), 0);
  int32_t kind = -1, pairs = -1;
  int32_t *pair_ids = nullptr;
  EXPECT_EQ(kel061(e.ctx, &kind, &pairs, &pair_ids, nullptr), 0);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(pairs, 1);
  EXPECT_EQ(pair_ids[0], 2);
  EXPECT_EQ(kel_do_undo_maybe(e.ctx, 0, nullptr, nullptr, &kind, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(e.done(), 1);
  EXPECT_EQ(dump(e), states[1]);
}

TEST(KelEditStack, GrowRecordsEveryLeafBelowTheNodes) {
  Edits e;
  const std::string before = dump(e);
  // 3 twice and its leaf 5: each leaf once; an absent node is reported and handed back.
  vekhost::clear_captured();
  std::vector<int32_t> ids{3, 5, 77, 3};
  ASSERT_EQ(kel068(e.ctx, 4, ids.data(), -1, 0), 0);
  const std::string log = vekhost::captured_log();
  EXPECT_EQ(ids, (std::vector<int32_t>{3, 5, 77, 3}));
  EXPECT_NE(log.find("Node 77 is not in the tree."), std::string::npos) << log;
  EXPECT_FALSE(any_marked(e));
  Report r;
  int32_t kind = -1, pairs = -1;
  int32_t *pair_ids = nullptr;
  ASSERT_EQ(kel061(e.ctx, &kind, &pairs, &pair_ids, nullptr), 0);
  EXPECT_EQ(kind, 1);
  ASSERT_EQ(pairs, 3);
  EXPECT_EQ(std::vector<int32_t>(pair_ids, pair_ids + 6), (std::vector<int32_t>{4, 5, 6, 0, 0, 0}));
  e.split(4, 1);
  e.split(6, 1);
  const std::string grown = dump(e);
  ASSERT_EQ(undo(e.ctx, &r), 0);
  EXPECT_EQ(r.id, 0);
  EXPECT_EQ(dump(e), before);
  ASSERT_EQ(redo(e.ctx, &r), 0);
  EXPECT_EQ(dump(e), grown);
  // Only absent nodes: nothing recorded.
  std::vector<int32_t> absent{90, 91};
  EXPECT_EQ(kel068(e.ctx, 2, absent.data(), -1, 0), 1);
  EXPECT_EQ(absent, (std::vector<int32_t>{90, 91}));
  EXPECT_EQ(e.done(), 1);
}

TEST(KelEditStack, EleventhPushDropsTheOldestWithItsKeptSubtree) {
  Edits e;
  std::vector<int32_t> ids{3};
  ASSERT_EQ(e.prune(ids), 0);
  const std::vector<int32_t> kept = ghosts(e);  // the handle and the old children 4, 5, 6
  ASSERT_EQ(kept.size(), 4u);
  const std::string live = dump(e);
  // Re-splits of the leaves 2 and 3 in turn: nine more records fill the history.
  for (int k = 0; k < 9; ++k) ASSERT_EQ(kel058(e.ctx, k % 2 == 0 ? 2 : 3, -1, 0), 0) << k;
  EXPECT_EQ(e.done(), 10);
  EXPECT_EQ(ghosts(e), kept);
  ASSERT_EQ(kel058(e.ctx, 3, -1, 0), 0);  // the last one was of 2
  EXPECT_EQ(e.done(), 10);
  EXPECT_EQ(e.stack()->record_count, 10);
  EXPECT_TRUE(ghosts(e).empty());
  for (int32_t id : kept) EXPECT_EQ(e.node(id), nullptr) << id;
  EXPECT_EQ(dump(e), live);
  // Ten undos, then nothing: the prune went with the oldest record, 3 stays a leaf.
  Report r;
  for (int k = 0; k < 10; ++k) ASSERT_EQ(undo(e.ctx, &r), 0) << k;
  EXPECT_EQ(undo(e.ctx, &r), 1);
  EXPECT_EQ(e.ngen(3)->child_count, 0);
}

TEST(KelEditStack, PushAfterUndoDiscardsTheUndoneRecord) {
  Edits e;
  const std::string before = dump(e);
  std::vector<int32_t> ids{3};
  ASSERT_EQ(e.prune(ids), 0);
  Report r;
  ASSERT_EQ(undo(e.ctx, &r), 0);
  const int32_t handle = r.ids[1];
  EXPECT_EQ(dump(e), before);
  ASSERT_NE(e.node(handle), nullptr);  // the pruned leaf, kept for a redo
  ASSERT_EQ(kel058(e.ctx, 2, -1, 0), 0);
  EXPECT_EQ(e.node(handle), nullptr);
  EXPECT_TRUE(ghosts(e).empty());
  EXPECT_EQ(dump(e), before);
  EXPECT_EQ(redo(e.ctx, &r), 1);
  EXPECT_EQ(e.done(), 1);
  EXPECT_EQ(e.redo(), 0);
}

// A leaf as a saved model gives it back (not marked new) with its share: growing or re-splitting it
// and undoing gives back that leaf, flags and share included, and not a fresh one; redo and a
// second undo go between the two states.  A prune keeps the share in the leaf it leaves.
TEST(KelEditStack, UndoingAGrowthGivesBackTheLeafAsItWas) {
  struct Case {
    const char *edit;
    int (*record)(KelContext *ctx);
  };
  const Case cases[] = {{"grow", [](KelContext *ctx) { return kel067(ctx, 2, -1, 0); }},
                        {"re-split", [](KelContext *ctx) { return kel058(ctx, 2, -1, 0); }}};
  for (const Case &c : cases) {
    Edits e;
    for (int32_t id = 1; id <= 6; ++id) {
      e.ngen(id)->ngen_flags &= ~static_cast<uint32_t>(KEL_NGEN_NEW);
      e.ngen(id)->node_share = id / 8.0;
    }
    e.ngen(2)->ngen_flags |= 0x10;  // a saved flag bit of the leaf
    const std::string before = dump(e);
    ASSERT_EQ(c.record(e.ctx), 0) << c.edit;
    e.split(2, 2);
    const std::string grown = dump(e);
    ASSERT_NE(grown, before) << c.edit;
    Report r;
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(undo(e.ctx, &r), 0) << c.edit;
      EXPECT_EQ(dump(e), before) << c.edit << round;
      EXPECT_EQ(e.ngen(2)->ngen_flags & KEL_NGEN_SAVED_MASK, 0x10u) << c.edit << round;
      ASSERT_EQ(redo(e.ctx, &r), 0) << c.edit;
      EXPECT_EQ(dump(e), grown) << c.edit << round;
    }
  }
  Edits e;
  e.ngen(3)->node_share = 0.625;
  std::vector<int32_t> ids{3};
  ASSERT_EQ(e.prune(ids), 0);
  EXPECT_EQ(e.ngen(3)->child_count, 0);
  EXPECT_EQ(e.ngen(3)->node_share, 0.625);
}

TEST(KelEditStack, ResplitOfALeafRecordsOnce) {
  Edits e;
  ASSERT_EQ(kel058(e.ctx, 2, -1, 0), 0);
  ASSERT_EQ(kel058(e.ctx, 2, -1, 0), 0);
  EXPECT_EQ(e.done(), 1);
  ASSERT_EQ(kel058(e.ctx, 5, -1, 0), 0);
  EXPECT_EQ(e.done(), 2);
  EXPECT_EQ(kel058(e.ctx, 99, -1, 0), 1);  // absent: nothing recorded
  EXPECT_EQ(e.done(), 2);
  Report r;
  ASSERT_EQ(undo(e.ctx, &r), 0);
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.id, 5);
  EXPECT_EQ(r.pairs, 1);
}

TEST(KelEditStack, PruneTakesOnlyTheAncestorOfListedNodes) {
  for (const std::vector<int32_t> &order : {std::vector<int32_t>{3, 4}, std::vector<int32_t>{4, 3}}) {
    Edits e;
    e.split(4, 1);
    std::vector<int32_t> ids = order;
    int32_t pruned = -1;
    ASSERT_EQ(e.prune(ids, 1, &pruned), 0) << order[0];
    EXPECT_EQ(pruned, 1);
    EXPECT_EQ(ids, order);
    EXPECT_FALSE(any_marked(e));
    int32_t kind = -1, pairs = -1;
    int32_t *pair_ids = nullptr;
    ASSERT_EQ(kel061(e.ctx, &kind, &pairs, &pair_ids, nullptr), 0);
    EXPECT_EQ(kind, 0);
    ASSERT_EQ(pairs, 1);
    EXPECT_EQ(pair_ids[0], 3);
    EXPECT_EQ(e.stack()->last_record->op_node_id, 3);
    EXPECT_EQ(e.ngen(3)->child_count, 0);
    EXPECT_NE(e.ngen(4)->ngen_flags & KEL_NGEN_GHOST, 0u);
    EXPECT_EQ(e.overview()->node_count, 3);
  }
}

TEST(KelEditStack, PruneWithOnlyAbsentNodesPrintsFiveMessages) {
  Edits e;
  const std::string before = dump(e);
  const uint8_t warnings = e.ctx->warning_count;
  vekhost::clear_captured();
  std::vector<int32_t> ids{90, 91, 92, 93, 94, 95, 96};
  const std::vector<int32_t> given = ids;
  int32_t pruned = -1;
  EXPECT_EQ(e.prune(ids, 1, &pruned), 1);
  const std::string log = vekhost::captured_log();
  EXPECT_EQ(pruned, 0);
  EXPECT_EQ(ids, given);
  for (int32_t id = 90; id <= 96; ++id) {
    const bool printed = log.find("Node " + std::to_string(id) + " is not in the tree and cannot be pruned.") !=
                         std::string::npos;
    EXPECT_EQ(printed, id < 95) << id << "\n" << log;
  }
  EXPECT_EQ(e.ctx->warning_count, warnings + 5);
  EXPECT_EQ(e.done(), 0);
  EXPECT_EQ(dump(e), before);
  EXPECT_EQ(e.ctx->tgen->flag_word3 & KEL_F3_PRUNE_RECORDED, 0u);
}

TEST(KelEditStack, PruneAcceptsALeafByItsRules) {
  // A leaf is pruned only when it has rules, and with the rule limit of 51 only when a rule is on
  // one of the given inputs; the new leaf then loses the rules on the given inputs and keeps at most
  // the limit.
  struct Case {
    std::vector<int32_t> inputs;  // as X, C, O of the fixture: 0, 1, 2
    int32_t limit, result, rules_after;
  } cases[] = {
      {{}, 51, 1, -1}, {{1}, 51, 1, -1}, {{0}, 51, 0, 1}, {{2, 0}, 51, 0, 0}, {{}, 1, 0, 1}, {{1}, 10, 0, 2},
  };
  for (const auto &c : cases) {
    Edits e;
    e.cuts(2, e.X, {1});
    e.cuts(2, e.O, {3});
    const int32_t vars[] = {e.X, e.C, e.O};
    std::vector<int32_t> inputs;
    for (int32_t k : c.inputs) inputs.push_back(vars[k]);
    int32_t ids[1] = {2};
    const int rc = kel065(e.ctx, 1, ids, nullptr, nullptr, 1, static_cast<int32_t>(inputs.size()), inputs.data(),
                          c.limit, nullptr);
    EXPECT_EQ(rc, c.result) << c.limit << " " << inputs.size();
    EXPECT_EQ(e.done(), c.result == 0 ? 1 : 0);
    if (c.rules_after >= 0) {
      int32_t rules = -1;
      ASSERT_EQ(kel154(e.node(2), KEL_SUB_RULES, &rules), 0);
      EXPECT_EQ(rules, c.rules_after) << c.limit << " " << inputs.size();
    }
  }
  // A leaf without rules is never pruned; keep_rules 0 with inputs or a limit is refused; so are
  // ids that cannot be node ids.
  Edits e;
  int32_t leaf[1] = {5};
  EXPECT_EQ(kel065(e.ctx, 1, leaf, nullptr, nullptr, 1, 0, nullptr, 10, nullptr), 1);
  const int32_t x = e.X;
  EXPECT_EQ(kel065(e.ctx, 1, leaf, nullptr, nullptr, 0, 1, &x, 51, nullptr), -388);
  EXPECT_EQ(kel065(e.ctx, 1, leaf, nullptr, nullptr, 0, 0, nullptr, 50, nullptr), -388);
  for (int32_t bad : {0, -3}) {
    std::vector<int32_t> ids{3, bad};
    EXPECT_EQ(e.prune(ids), -388) << bad;
    EXPECT_EQ(ids, (std::vector<int32_t>{3, bad}));
    EXPECT_EQ(kel068(e.ctx, 2, ids.data(), -1, 0), -388) << bad;
  }
  EXPECT_EQ(e.done(), 0);
  EXPECT_EQ(e.ngen(3)->child_count, 3);
  // kel064 prunes one node without keeping its rules.
  EXPECT_EQ(kel064(e.ctx, 3, -1, 0), 0);
  int32_t rules = -1;
  ASSERT_EQ(kel154(e.node(3), KEL_SUB_RULES, &rules), 0);
  EXPECT_EQ(rules, 0);
  EXPECT_EQ(kel064(e.ctx, 3, -1, 0), 1);  // now a leaf without rules
}

TEST(KelEditStack, PlainTreeNeverTouchesThePlantStack) {
  Edits e;
  // A full plant stack refuses any push: every edit, undo and redo must do without it.
  KelTgen *g = e.ctx->tgen;
  const int32_t depth = g->plant_stack_depth;
  g->plant_stack_depth = KEL_PLANT_STACK_DEPTH;
  ASSERT_EQ(kel067(e.ctx, 2, -1, 0), 0);
  e.split(2, 2);
  std::vector<int32_t> ids{3};
  ASSERT_EQ(e.prune(ids), 0);
  ASSERT_EQ(kel058(e.ctx, 1, -1, 0), 0);
  Report r;
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(undo(e.ctx, &r), 0) << k;
    EXPECT_EQ(r.plants, nullptr);
    EXPECT_EQ(r.plant, 0);
  }
  for (int k = 0; k < 3; ++k) ASSERT_EQ(redo(e.ctx, &r), 0) << k;
  EXPECT_EQ(g->plant_stack_depth, KEL_PLANT_STACK_DEPTH);
  for (KelEditOperation *op = e.stack()->first_record; op != nullptr; op = op->next_record)
    EXPECT_EQ(op->plants, nullptr);
  g->plant_stack_depth = depth;
}

// Pool refusal at every request of an edit: the call fails with -374, the ids come back unchanged, no
// node stays marked, and either nothing was recorded and the tree is as it was, or the record holds
// only pairs that were handled and its undo gives the tree back.
TEST(KelEditStack, RefusalPartWayThroughAnEditLeavesAnUndoableRecord) {
  auto *pool = vekhost::proc_pool();
  for (int edit = 0; edit < 2; ++edit) {
    int failures = 0, partial = 0;
    for (int k = 1; k < 200; ++k) {
      Edits e;
      e.split(2, 2);
      const std::string before = dump(e);
      std::vector<int32_t> ids{2, 3};
      vekhost::clear_conditions();
      pool->refuse_request = pool->stats.requests + k;
      pool->refuse_once = true;
      const int rc = edit == 0 ? e.prune(ids) : kel058(e.ctx, 3, -1, 0);
      pool->refuse_request = -1;
      pool->refuse_once = false;
      if (rc == 0) break;
      ++failures;
      ASSERT_EQ(rc, -374) << edit << " " << k;
      EXPECT_TRUE(has_condition(374));
      EXPECT_EQ(ids, (std::vector<int32_t>{2, 3}));
      EXPECT_FALSE(any_marked(e));
      if (e.done() == 0) {
        EXPECT_EQ(dump(e), before) << edit << " " << k;
        continue;
      }
      ++partial;
      ASSERT_EQ(e.done(), 1);
      int32_t pairs = 0;
      int32_t *pair_ids = nullptr;
      ASSERT_EQ(kel061(e.ctx, nullptr, &pairs, &pair_ids, nullptr), 0);
      ASSERT_GE(pairs, 1);
      for (int32_t i = 0; i < pairs; ++i) {
        EXPECT_GT(pair_ids[i], 0) << k;
        EXPECT_GT(pair_ids[pairs + i], 0) << k;
      }
      Report r;
      ASSERT_EQ(undo(e.ctx, &r), 0) << edit << " " << k;
      EXPECT_EQ(dump(e), before) << edit << " " << k;
    }
    EXPECT_GT(failures, 2) << edit;
    EXPECT_GT(partial, 0) << edit;  // some refusal fell after a subtree was put aside
  }
}

// Pool refusal in the middle of an undo (a grow's first undo puts each grown subtree aside, one
// allocation after the other): the exchanges already made are taken back, the operation stays done,
// and the next undo and redo work.
TEST(KelEditStack, RefusedUndoChangesNothing) {
  auto *pool = vekhost::proc_pool();
  int failures = 0;
  for (int k = 1; k < 200; ++k) {
    Edits e;
    const std::string before = dump(e);
    std::vector<int32_t> ids{2, 3};
    ASSERT_EQ(kel068(e.ctx, 2, ids.data(), -1, 0), 0);  // leaves 2, 4, 5, 6
    e.split(2, 2);
    e.split(4, 1);
    const std::string grown = dump(e);
    Report r;
    pool->refuse_request = pool->stats.requests + k;
    pool->refuse_once = true;
    const int rc = undo(e.ctx, &r);
    pool->refuse_request = -1;
    pool->refuse_once = false;
    if (rc == 0) {
      EXPECT_EQ(dump(e), before);
      break;
    }
    ++failures;
    ASSERT_EQ(rc, -374) << k;
    EXPECT_EQ(e.done(), 1) << k;
    EXPECT_EQ(dump(e), grown) << k;
    ASSERT_EQ(undo(e.ctx, &r), 0) << k;
    EXPECT_EQ(dump(e), before) << k;
    ASSERT_EQ(redo(e.ctx, &r), 0) << k;
    EXPECT_EQ(dump(e), grown) << k;
  }
  EXPECT_GT(failures, 3);  // refusals fell after some of the four pairs were exchanged
}
