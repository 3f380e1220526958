// The overview's numbering and counts, epsilon and lambda, subtree selection on a scripted
// cladogram, the subtree choice by measure, model counts, path intervals and model removal.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "host/host.h"
#include "kel/assess/keleval.h"
#include "kel/boost/kelgbm.h"
#include "kel/frame/kelinit.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltplant_testutil.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

using kelt::Plant;
using kelt::Sequence;

namespace {

// The sequence of the five-node plant: the root alone, {2, 3}, {4, 5, 3}.
Sequence small_sequence() {
  // Entry i of each array describes the same subtree, and leaves[i] equals the size of
  // leaf_ids[i]. Training is best at 3 leaves (0.2) but validation at 2 (0.5), so a test can tell
  // which array was read.
  Sequence s;
  s.leaves = {1, 2, 3};
  s.leaf_ids = {{1}, {2, 3}, {3, 4, 5}};
  s.train_values = {0.5, 0.3, 0.2};
  s.valid_values = {0.6, 0.5, 0.55};
  return s;
}

// Bit n stands for node n, so leaves 2 and 3 give 4 + 8 = 12. The loop looks up ids 1 to 5, so the
// plant must have those five nodes.
uint32_t pruned_set(const Plant &p) {
  uint32_t bits = 0;
  for (int32_t id = 1; id <= 5; ++id)
    if (p.ngen(id)->ngen_flags & KEL_NGEN_PRUNED) bits |= 1u << id;
  return bits;
}

}  // namespace

TEST(KelTrov, NumberingCountsAndTheNthLeaf) {
  Plant p;
  int32_t nodes = 0, leaves = 0;
  EXPECT_EQ(kel962(p.ctx, &nodes, &leaves), 0);
  EXPECT_EQ(nodes, 5);
  EXPECT_EQ(leaves, 3);
  EXPECT_EQ(p.overview()->numbered_nodes, 5);
  // Numbering is depth first: nodes 1, 2, 4, 5, 3. Node 3 is thus the fifth node and third leaf,
  // node 5 the second leaf, and the inner node 2 has no leaf number.
  EXPECT_EQ(p.ngen(3)->sequence_number, 5);
  EXPECT_EQ(p.ngen(5)->leaf_number, 2);
  EXPECT_EQ(p.ngen(2)->leaf_number, -1);
  // A stored count of 5 is returned as it is, although the plant has three leaves, which shows
  // that the count is not recomputed. Storing 0 brings back the count of the whole tree.
  EXPECT_EQ(kel965(p.ctx, 5), 0);
  EXPECT_EQ(kel962(p.ctx, &nodes, &leaves), 0);
  EXPECT_EQ(leaves, 5);  // the selected subtree's count, as stored
  EXPECT_EQ(kel965(p.ctx, 0), 0);
  EXPECT_EQ(kel962(p.ctx, &nodes, &leaves), 0);
  EXPECT_EQ(leaves, 3);
  int32_t id = 0;
  KelNode *node = nullptr;
  EXPECT_EQ(KEL_TROV_GET_NODE_GIVEN_LEAF(p.ctx, 3, &id, &node), 0);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(node, p.node(3));
  // Asking for a leaf past the last one is a positive result rather than an error, and both
  // outputs are reset so that the earlier node 3 cannot linger. Leaf 0 below is a true error,
  // since leaves count from 1.
  EXPECT_EQ(KEL_TROV_GET_NODE_GIVEN_LEAF(p.ctx, 4, &id, &node), 292);
  EXPECT_EQ(id, KEL_INT_SENTINEL);
  EXPECT_EQ(node, nullptr);
  // The lookup leaves no walk behind: the next numbering starts at the root.
  EXPECT_EQ(KEL_TROV_GET_NODE_GIVEN_LEAF(p.ctx, 1, &id, nullptr), 0);
  EXPECT_EQ(id, 4);
  p.overview()->overview_flags |= KEL_TROV_NUMBERING_STALE;
  EXPECT_EQ(kel962(p.ctx, &nodes, &leaves), 0);
  EXPECT_EQ(p.overview()->numbered_nodes, 5);
  vekhost::clear_conditions();
  EXPECT_EQ(KEL_TROV_GET_NODE_GIVEN_LEAF(p.ctx, 0, &id, nullptr), -388);
  vekhost::clear_conditions();
  // A root without children is both the one node and the one leaf.
  Plant single({{1, 0, -1, 0}});
  EXPECT_EQ(kel962(single.ctx, &nodes, &leaves), 0);
  EXPECT_EQ(single.overview()->numbered_nodes, 1);
  EXPECT_EQ(single.overview()->selected_leaves, 1);
}

TEST(KelTrov, EpsilonAndLambda) {
  struct Case {
    std::vector<double> valid;
    std::vector<int32_t> leaves;
    double lambda, epsilon, tolerance;
  };
  // Hand-computed: t = 0.35 / (2 Q) with Q = 0.6 x 1.0000000000004547; false position ends at
  // 0.1431767 (SciPy's exact root 0.1431764, within the 1e-6 stopping rule).
  const Case cases[] = {
      {{0.6, 0.5, 0.55}, {1, 2, 3}, 0.14317669568434108, 0.17181203482128743, 1e-12},
      {{0.6, 0.5, 0.15}, {1, 2, 3}, 1.0, 0.0, 0},  // V <= T for the chosen subtree
      {{0.6, 0.5, 0.55}, {1, 2, 4}, 1.0, 0.0, 0},  // no subtree of K leaves
      {{0.0, 0.0, 0.0}, {1, 2, 3}, 1.0, 0.0, 0},   // Q not above 0
  };
  // For the first case T is 0.2 and V is 0.55, so V - T = 0.35 and t = 0.35 / 1.2 = 0.2917.
  // Epsilon is lambda times 2 Q: 0.143177 x 1.2 = 0.171812. The other cases fall back to lambda 1
  // and epsilon 0.
  for (const Case &k : cases) {
    Plant p;
    Sequence s = small_sequence();
    s.valid_values = k.valid;
    s.leaves = k.leaves;
    kelt::store_sequence(p.ctx, s);
    // The shares of the three leaves add up to 1. Summing share x lambda / (share + lambda) at
    // lambda 0.143176 gives 0.1113 + 0.0969 + 0.0834 = 0.2917, which is t.
    p.ngen(4)->node_share = 0.5;
    p.ngen(5)->node_share = 0.3;
    p.ngen(3)->node_share = 0.2;
    if (k.leaves.back() == 4) p.overview()->leaf_count = 4;
    EXPECT_EQ(kel961(p.ctx), 0);
    EXPECT_NEAR(p.overview()->lambda, k.lambda, k.tolerance);
    EXPECT_NEAR(p.overview()->epsilon, k.epsilon, k.tolerance);
    // The flag is set for the fallback cases too, so they are not worked out again either.
    EXPECT_NE(p.overview()->overview_flags & KEL_TROV_EPSILON_LAMBDA, 0u);
    if (k.tolerance > 0) {
      EXPECT_NEAR(p.overview()->lambda, 0.14317644138391922, 2e-6);
    }
    // Computed once per selection.
    p.overview()->lambda = 9;
    EXPECT_EQ(kel961(p.ctx), 0);
    EXPECT_EQ(p.overview()->lambda, 9);
    EXPECT_EQ(kel965(p.ctx, 0), 0);
    EXPECT_EQ(p.overview()->overview_flags & KEL_TROV_EPSILON_LAMBDA, 0u);
  }
  // The lambda equation and its derivatives; a single leaf with p = 1 and t = 0.5 is solved by 1.
  const double w[] = {1.0};
  double g = 1, g1 = 0, g2 = 0;
  // One share of 1 at lambda 1 gives 1 / 2 - 0.5 = 0, with slope 1 / 4 and second derivative -2 /
  // 8. With no shares at all, just -t remains.
  kel_trov_epsilon_lambda_f(1, w, 0.5, 1.0, &g, &g1, &g2);
  EXPECT_EQ(g, 0.0);
  EXPECT_EQ(g1, 0.25);
  EXPECT_EQ(g2, -0.25);
  kel_trov_epsilon_lambda_f(0, w, 0.5, 1.0, &g, &g1, &g2);
  EXPECT_EQ(g, -0.5);
  EXPECT_EQ(g1, 0.0);
}

TEST(KelPick, SelectingSubtreesOnTheCladogram) {
  Plant p;
  kelt::store_sequence(p.ctx, small_sequence());
  // From an unselected plant the walk passes through the root: node 1 is pruned, then opened
  // again, and nodes 2 and 3 become the leaves. The mask would show a root flag left behind.
  EXPECT_EQ(kel551(p.ctx, 2), 0);
  EXPECT_EQ(pruned_set(p), (1u << 2) | (1u << 3));
  EXPECT_EQ(p.overview()->selected_leaves, 2);
  EXPECT_NE(p.overview()->overview_flags & KEL_TROV_SUBTREE_SELECTED, 0u);
  int32_t nodes = 0, leaves = 0;
  // The counts now follow the subtree: root, 2 and 3 make three nodes, and nodes 4 and 5 below the
  // pruned node 2 are left out.
  EXPECT_EQ(kel962(p.ctx, &nodes, &leaves), 0);
  EXPECT_EQ(nodes, 3);
  EXPECT_EQ(leaves, 2);
  EXPECT_EQ(kel549(p.ctx, &nodes, &leaves), 0);
  EXPECT_EQ(nodes, 3);
  // The same count again walks nothing; more leaves than the tree has select the whole tree.
  EXPECT_EQ(kel551(p.ctx, 2), 0);
  EXPECT_EQ(pruned_set(p), (1u << 2) | (1u << 3));
  // This walk starts from the two selected leaves. Node 2 stops being a leaf, 4 and 5 replace it,
  // and node 3 keeps its flag throughout.
  EXPECT_EQ(kel551(p.ctx, 9), 0);
  EXPECT_EQ(pruned_set(p), (1u << 3) | (1u << 4) | (1u << 5));
  EXPECT_EQ(p.overview()->selected_leaves, 3);
  EXPECT_EQ(kel553(p.ctx, 0), 0);
  EXPECT_EQ(pruned_set(p), 1u << 1);
  vekhost::clear_conditions();
  // The sequence has three entries, so 3 is the first index past the end. Indexes are refused
  // where the leaf count 9 above was clamped.
  EXPECT_EQ(kel553(p.ctx, 3), -323);
  EXPECT_EQ(kel553(p.ctx, -1), -323);
  vekhost::clear_conditions();
  // Undo keeps ghosts as they are.
  p.ngen(4)->ngen_flags |= KEL_NGEN_GHOST | KEL_NGEN_PRUNED;
  EXPECT_EQ(KelTgenPickModelInit(p.ctx), 0);
  // The root held the selection and loses its flag, while node 4 keeps the one set by hand because
  // it is a ghost.
  EXPECT_EQ(pruned_set(p), 1u << 4);
  EXPECT_EQ(p.overview()->selected_leaves, 0);
  EXPECT_EQ(p.overview()->overview_flags & KEL_TROV_SUBTREE_SELECTED, 0u);
}

TEST(KelPick, AFailedStepStillRecordsTheFlagsApplied) {
  Plant p;
  Sequence s = small_sequence();
  s.leaf_ids[1] = {2, 7};  // node 7 does not exist: the walk 1, -1, 2, 7 fails at its last step
  kelt::store_sequence(p.ctx, s);
  vekhost::clear_conditions();
  EXPECT_LT(kel551(p.ctx, 2), 0);
  vekhost::clear_conditions();
  EXPECT_EQ(pruned_set(p), 1u << 2);
  // The count goes 1, 0, 1 over steps 1, -1 and 2. Node 7 fails in the lookup, before the count is
  // touched, so count and flags agree on the single leaf 2.
  EXPECT_EQ(p.overview()->selected_leaves, 1);
  EXPECT_EQ(p.overview()->numbered_nodes, 0);  // the numbering is redone
  Plant bare;
  Sequence none = small_sequence();
  // The sequence is present but has no builder, which must give the same error as a plant without
  // a sequence.
  none.builder = false;
  kelt::store_sequence(bare.ctx, none);
  EXPECT_EQ(kel551(bare.ctx, 2), -316);
  vekhost::clear_conditions();
}

TEST(KelPick, ChoosingBySequenceValues) {
  const double M = dsup_missing();
  struct Case {
    int32_t measure, validation;
    uint32_t flags3;
    std::vector<double> train, valid;
    int32_t chosen;  // leaves selected, or the error
  };
  // In the second case training alone would choose 1 leaf, so the answer 2 proves that validation
  // was read. Measure 7 is not listed in the switch and takes its default, the maximum. The last
  // case has no usable value and expects the error itself.
  const Case cases[] = {
      {0, 0, 0, {0.5, 0.2, 0.2}, {}, 2},               // minimum; a tie goes to fewer leaves
      {0, 1, 0, {0.1, 0.2, 0.3}, {0.5, 0.4, 0.45}, 2},  // validation values win over training
      {7, 0, 0, {0.5, 0.2, 0.7}, {}, 3},               // maximum
      {2, 0, 0x200000, {0.5, 0.2, 0.7}, {}, 2},        // loss: minimum
      {4, 0, 0, {0.5, 0.9, M}, {}, 2},                 // a missing value never wins
      {5, 0, 0, {M, M, M}, {}, -323},
  };
  for (const Case &k : cases) {
    Plant p;
    Sequence s = small_sequence();
    s.measure = k.measure;
    s.validation = k.validation;
    s.train_values = k.train;
    // Cases without validation data get missing values there, so reading the wrong array would end
    // in -323 and not in a plausible choice.
    s.valid_values = k.valid.empty() ? std::vector<double>{M, M, M} : k.valid;
    kelt::store_sequence(p.ctx, s);
    p.ctx->tgen->flag_word3 = k.flags3;
    vekhost::clear_conditions();
    int rc = KelTgenPickModelBest(p.ctx);
    if (k.chosen < 0) {
      EXPECT_EQ(rc, k.chosen);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(p.overview()->selected_leaves, k.chosen) << k.measure;
    }
    vekhost::clear_conditions();
  }
  // Subtree options: a given count, or the largest subtree.
  Plant p;
  kelt::store_sequence(p.ctx, small_sequence());
  p.ctx->tgen->flag_word1 = KEL_F1_SUBTREE_LARGEST;
  EXPECT_EQ(kel552(p.ctx), 0);
  EXPECT_EQ(p.overview()->selected_leaves, 3);
  p.ctx->tgen->flag_word1 = KEL_F1_SUBTREE_NLEAVES;
  p.ctx->tgen->subtree_leaf_count = 1;
  // The explicit argument wins here: 2 leaves are selected although the option asks for 1. kel552
  // then reads the option and selects the root alone.
  EXPECT_EQ(KelTgenPickModel(p.ctx, 2), 0);
  EXPECT_EQ(p.overview()->selected_leaves, 2);
  EXPECT_EQ(kel552(p.ctx), 0);
  EXPECT_EQ(pruned_set(p), 1u << 1);
}

TEST(KelPick, PlantsAndBoxesOfAModel) {
  Plant p;
  KelTgen *g = p.ctx->tgen;
  struct Case {
    int32_t kind, plants, per, iteration;
    int32_t out_plants, boxes, result;
  };
  // Ten plants at three per iteration give 2 boxes of 3 plants when no iteration is picked, and 1
  // box of 3 when iteration 0 is. Three plants give none, with result 1. For kind 4 each plant is
  // a box of its own.
  const Case cases[] = {
      {1, 10, 3, -1, 6, 2, 0}, {1, 10, 3, 0, 3, 1, 0}, {1, 3, 3, -1, 0, 0, 1}, {4, 4, -1, -1, 4, 4, 0},
      {4, 0, -1, -1, 0, 0, 1},
  };
  for (const Case &k : cases) {
    g->model_kind = k.kind;
    g->plant_count = static_cast<int16_t>(k.plants);
    g->trees_per_iteration = static_cast<int16_t>(k.per);
    g->selected_iteration = static_cast<int16_t>(k.iteration);
    int32_t plants = -1, boxes = -1;
    EXPECT_EQ(KelTgenGetNPlantsAndBoxes(p.ctx, &plants, &boxes), k.result);
    EXPECT_EQ(plants, k.out_plants);
    EXPECT_EQ(boxes, k.boxes);
  }
  g->model_kind = 4;
  // The case table left made-up counts behind. The calls below visit real nodes, so the plant
  // count must match the single plant that exists.
  g->plant_count = 1;
  int32_t trees = 0, nodes = 0, leaves = 0;
  EXPECT_EQ(KelTgenGetNInModel(p.ctx, &trees, &nodes, &leaves), 0);
  EXPECT_EQ(trees, 1);
  EXPECT_EQ(nodes, 5);
  EXPECT_EQ(leaves, 3);
  // Visiting the plants must leave the plant stack balanced.
  EXPECT_EQ(g->plant_stack_depth, 0);
  p.overview()->train_count = 1e300;
  int64_t train = 0;
  EXPECT_EQ(KelTgenGetMaxLeaves(p.ctx, -2, 10, &nodes, &leaves, &train), 0);
  EXPECT_EQ(nodes, 5);
  EXPECT_EQ(leaves, 3);
  // A training count of 1e300 does not fit an int64_t; the result is capped at 2 to the power 53.
  EXPECT_EQ(train, 9007199254740992LL);
}

TEST(KelPick, RemovingTheModelTwice) {
  Plant p;
  kelt::store_sequence(p.ctx, small_sequence());
  // A target descriptor in slot -3 and an importance capsule in slot -2.
  for (int32_t slot : {int32_t{KEL_SLOT_TARGET}, int32_t{KEL_SLOT_IMPORTANCE}}) {
    auto *cap = static_cast<KelCapsuleHeader *>(dsup_alloc(16));
    cap->type_tag = 1;
    ASSERT_EQ(kel190(p.ctx->tree, slot, cap), 0);
  }
  p.ctx->model_flags |= 0x8;
  p.overview()->overview_flags |= 0x370 | KEL_TROV_WALK_NUMBERED;
  EXPECT_EQ(kel562(p.ctx, 1), 0);
  // The second call meets empty slots throughout and must still succeed.
  EXPECT_EQ(kel562(p.ctx, 1), 0);
  void *cap = nullptr;
  for (int32_t slot : {int32_t{KEL_SLOT_SEQUENCE}, int32_t{KEL_SLOT_IMPORTANCE}, int32_t{KEL_SLOT_TARGET}, 1, 3})
    EXPECT_EQ(kel183(p.ctx->tree, slot, &cap), 1) << slot;
  EXPECT_EQ(p.ctx->model_flags & 0x8, 0u);
  // Removal clears the bits that depend on the model but keeps the one recording that the walk is
  // numbered, so the whole word is compared.
  EXPECT_EQ(p.overview()->overview_flags, static_cast<uint32_t>(KEL_TROV_WALK_NUMBERED));
  // Empty slots are freed without asking the sequence for anything.
  EXPECT_EQ(kel_eval_subcap_free(p.ctx->tree, KEL_SLOT_SEQUENCE), 0);
  EXPECT_EQ(kel082(p.ctx->tree), 0);
}

TEST(KelInit, DefaultMissingValuePolicy) {
  Plant p;
  KelTgen *g = p.ctx->tgen;
  struct Case {
    int32_t stored;
    uint32_t f1;
    int32_t front_end, kind, policy, result;
  };
  // A stored policy other than 10 comes back unchanged with result 0. A stored 10 asks for a
  // default, reported with result 1. For kind 5 under front end 6 that is 4 with the exclude flag
  // and 1 without; under front end 0 it is 8, while kind 4 gets 2.
  const Case cases[] = {{3, 0, 0, 4, 3, 0}, {10, KEL_F1_EXCLUDEMISS, 6, 5, 4, 1}, {10, 0, 6, 5, 1, 1},
                        {10, 0, 0, 5, 8, 1}, {10, 0, 0, 7, 8, 1}, {10, 0, 0, 4, 2, 1}};
  for (const Case &k : cases) {
    g->missing_policy = k.stored;
    g->flag_word1 = k.f1;
    g->model_kind = k.kind;
    p.ctx->front_end_mode = k.front_end;
    int32_t policy = 0;
    EXPECT_EQ(kel438(p.ctx, &policy), k.result);
    EXPECT_EQ(policy, k.policy);
  }
  g->model_kind = 4;
}

TEST(KelPick, OptionTreesShowOnlyTheRunsAboveSelectedLeaves) {
  // Root 1 splits by two options: runs 2 3 | 4 5.
  Plant p({{1, 0, 2, 4}, {2, 1, -1, 0}, {3, 1, -1, 0}, {4, 1, -1, 0}, {5, 1, -1, 0}}, KEL_KIND_OPTION_TREE);
  KelNode *root = p.node(1);
  // Each rule covers two branches, so positions 1 and 2 form the first run and 3 and 4 the second.
  for (int32_t w : {2, 2}) ASSERT_EQ(kel170(root, KEL_SUB_RULES, nullptr, w, nullptr), 0);
  ASSERT_EQ(kel168(root, 2), 0);
  Sequence s;
  s.leaves = {1, 2};
  s.leaf_ids = {{1}, {2, 3}};
  s.train_values = {0, 0};
  kelt::store_sequence(p.ctx, s);
  // Hiding all runs first gives the walk its expected start, because a step reveals just the runs
  // above the leaves it selects.
  ASSERT_EQ(kel554(p.ctx), 0);  // every run hidden, no flag
  int32_t shown = -1;
  EXPECT_EQ(kel161(root, nullptr, &shown), 0);
  EXPECT_EQ(shown, 0);
  ASSERT_EQ(kel551(p.ctx, 2), 0);
  EXPECT_EQ(pruned_set(p), (1u << 2) | (1u << 3));
  EXPECT_EQ(kel161(root, nullptr, &shown), 0);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(kel284(root, 1), 0);
  // Position 3 is node 4 (4 - 2 + 1), in the second run. No selected leaf lies there, so it stays
  // hidden, and with 2 of 4 branches shown the root carries the hidden-runs flag.
  EXPECT_EQ(kel284(root, 3), 1);
  EXPECT_NE(p.ngen(1)->ngen_flags & KEL_NGEN_HIDDEN_RUNS, 0u);
  std::vector<int32_t> seen;
  int32_t id = 0;
  for (;;) {
    // The walk must skip the hidden run, so nodes 4 and 5 do not turn up. An id of 0 marks its
    // end.
    ASSERT_EQ(kel540(p.ctx->tree, id, KEL_WALK_PRE, 0, &id, nullptr, nullptr), 0);
    if (id == 0) break;
    seen.push_back(id);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  ASSERT_EQ(kel551(p.ctx, 1), 0);
  EXPECT_EQ(pruned_set(p), 1u << 1);
  // The root is now a leaf with all runs hidden. The flag is off all the same, since it stands for
  // a node that is partly shown.
  EXPECT_EQ(p.ngen(1)->ngen_flags & KEL_NGEN_HIDDEN_RUNS, 0u);
  EXPECT_EQ(kel161(root, nullptr, &shown), 0);
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(p.overview()->selected_leaves, 1);
}

TEST(KelPick, BoostingIterations) {
  Plant p;
  KelTgen *g = p.ctx->tgen;
  g->model_kind = KEL_KIND_BOOST;
  KelBoostModel *m = kelt::store_boost_model(p.ctx, 0, 0);
  vekhost::clear_conditions();
  EXPECT_EQ(KelTgenPickModelByIndex(p.ctx, 2), -316);  // not trained
  vekhost::clear_conditions();
  kelt::set_boost_iterations(m, 5);
  // 0x370 holds the derived bits and 0x1 is a bit outside them. The change of iteration must clear
  // the former and leave the latter.
  p.overview()->overview_flags = 0x370 | 0x1;
  EXPECT_EQ(KelTgenPickModelByIndex(p.ctx, 9), 0);
  EXPECT_EQ(g->selected_iteration, 4);  // clamped to the last
  EXPECT_EQ(p.overview()->overview_flags, 0x1u);
  p.overview()->overview_flags = 0x370;
  // Number 5 means index 4, which is already picked, so the derived bits must survive.
  EXPECT_EQ(KelTgenPickModel(p.ctx, 5), 0);  // the iteration already picked: the bits stay
  EXPECT_EQ(p.overview()->overview_flags, 0x370u);
  g->flag_word1 = KEL_F1_SUBTREE_LARGEST;
  // Moving away from iteration 4 first makes the result meaningful: the largest choice has to
  // bring it back.
  g->selected_iteration = 0;
  EXPECT_EQ(KelTgenPickModelBest(p.ctx), 0);
  EXPECT_EQ(g->selected_iteration, 4);
  g->flag_word1 = 0;
  EXPECT_EQ(KelTgenPickModelBest(p.ctx), 0);  // the sequence's best: iteration 0
  EXPECT_EQ(g->selected_iteration, 0);
  EXPECT_EQ(KelTgenPickModelInit(p.ctx), 0);
  EXPECT_EQ(g->selected_iteration, -1);
  // Plant iteration of a boosted model needs a picked iteration.
  int32_t next = 0;
  vekhost::clear_conditions();
  // Picking was undone just above, so the iteration is -1 and the walk over plants cannot tell
  // where to stop.
  EXPECT_EQ(kel_tgen_next_pln_plant(p.ctx->tree, -1, &next), -316);
  vekhost::clear_conditions();
  // Clearing the slot takes the model out of the tree without freeing it. The test still holds m
  // and frees it itself, after which choosing the best finds no model and gives -395.
  ASSERT_EQ(kel190(p.ctx->tree, KEL_SLOT_BOOST_MODEL, nullptr), 0);
  EXPECT_EQ(KelGbmUnAlloc(p.ctx, m), 0);  // a model the tree no longer holds, with its tables
  EXPECT_EQ(KelTgenPickModelBest(p.ctx), -395);
  vekhost::clear_conditions();
  g->model_kind = 4;
}
