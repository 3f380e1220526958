// The selected subtree of a plant (the pruned flags of its leaves), the choice of a subtree or of a
// boosting iteration, and the removal of the grown model.
#define DSUP_MODULE "keltgen"
#include <cfloat>
#include <initializer_list>

#include "kel/assess/keleval.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

constexpr uint64_t TARGET_PRESENT = 0x8;  // KelContext::model_flags

// The subtree sequence of the current plant; 1 when the plant has none.
int current_sequence(KelTree *t, KelSubtreeSequence **seq) {
  void *cap = nullptr;
  int rc = kel183(t, KEL_SLOT_SEQUENCE, &cap);
  // Three outcomes reach the callers: negative is an error, 0 means a sequence was found, and a
  // positive result means the slot is empty. A caller must settle the positive case before it
  // dereferences *seq.
  if (rc < 0) return DSUP_TRACE(rc);
  *seq = static_cast<KelSubtreeSequence *>(cap);
  return rc;
}

// Borrowed views into one sequence: leaves and the value arrays run in parallel, with count
// entries, and nothing here frees them. The null defaults matter, because kel551 leaves the struct
// untouched when a plant has no sequence and then finds builder null.
struct SequenceArrays {
  int32_t count = 0;
  int32_t *leaves = nullptr;
  double *train_values = nullptr, *train_assess = nullptr, *valid_values = nullptr, *valid_assess = nullptr;
  KelSubtreeSequenceBuilder *builder = nullptr;
};

int sequence_arrays(KelSubtreeSequence *seq, SequenceArrays *a) {
  return KEL_PASS(kel588(seq, &a->count, &a->leaves, &a->train_values, &a->train_assess, &a->valid_values,
                         &a->valid_assess, &a->builder));
}

// Branch position of child c at its parent p.
int32_t position_at(const KelNgen *p, const KelNgen *c) { return c->node_id - p->first_child_id + 1; }

// Sets or clears the hidden-runs flag of an option node from its shown branch count.
int flag_hidden_runs(KelNode *pn, KelNgen *p, int32_t *shown) {
  // kel161 writes the number of branches now shown. With 4 children and 2 shown the flag is set;
  // with all 4 shown it is cleared. The count goes back to the caller, which needs it to decide
  // whether to climb further.
  int rc = kel161(pn, nullptr, shown);
  if (rc != 0) return DSUP_TRACE(rc);
  if (*shown < p->child_count) p->ngen_flags |= KEL_NGEN_HIDDEN_RUNS;
  else p->ngen_flags &= ~KEL_NGEN_HIDDEN_RUNS;
  return 0;
}

// One step of the cladogram walk: node k becomes a leaf of the subtree (k > 0) or stops being one.
int apply_step(KelTree *t, const KelTgen *g, KelTrov *v, int32_t step) {
  const bool option_tree = g->model_kind == KEL_KIND_OPTION_TREE;
  const int32_t plant = v->overview_plant;
  // The sign carries the direction and the magnitude the node id, so 2 makes node 2 a leaf and -2
  // turns it back into an inner node.
  const int32_t id = step >= 0 ? step : -step;
  KelNode *cn = nullptr;
  KelNgen *c = nullptr;
  int rc = kel_tgen_node(t, id, plant, &cn, &c);
  if (rc != 0) return DSUP_TRACE(rc);
  if (step >= 0) {
    c->ngen_flags |= KEL_NGEN_PRUNED;
    // Nothing below a leaf of the subtree is shown, so the node no longer counts as partly hidden.
    // For an option tree kel285 then hides the node's own runs as well.
    c->ngen_flags &= ~KEL_NGEN_HIDDEN_RUNS;
    ++v->selected_leaves;
    if (!option_tree) return 0;
    rc = kel285(cn);
    if (rc != 0) return DSUP_TRACE(rc);
  } else {
    c->ngen_flags &= ~KEL_NGEN_PRUNED;
    // The count changes together with the flag, after the node lookup has succeeded, so a step
    // whose node cannot be found leaves both as they were.
    --v->selected_leaves;
    if (!option_tree) return 0;
  }
  // Option trees: the runs on the path from the root are shown while a leaf lies below them.
  while (c->parent_id != 0) {
    KelNode *pn = nullptr;
    KelNgen *p = nullptr;
    rc = kel_tgen_node(t, c->parent_id, plant, &pn, &p);
    if (rc != 0) return DSUP_TRACE(rc);
    // The position counts from 1 within the parent's consecutive child ids. With first_child_id 2,
    // node 4 is at position 3.
    int32_t position = position_at(p, c), shown = 0;
    if (step >= 0) {
      rc = kel284(pn, position);
      if (rc < 0) return DSUP_TRACE(rc);
      // A result of 1 means the run is still hidden. With runs 2 3 | 4 5 under the root, step 2
      // shows the first run and leaves 2 of 4 branches visible; step 3 then finds that run shown
      // and changes nothing. The climb goes on to the root either way.
      if (rc == 1) {
        rc = kel287(pn, position);
        if (rc == 0) rc = flag_hidden_runs(pn, p, &shown);
        if (rc != 0) return DSUP_TRACE(rc);
      }
    } else {
      rc = kel286(pn, position);
      if (rc == 0) rc = flag_hidden_runs(pn, p, &shown);
      if (rc != 0) return DSUP_TRACE(rc);
      // Another run of this parent is still visible, so selected leaves remain below it and the
      // ancestors must keep showing their path to it. Climbing on would hide that path.
      if (shown > 0) {
        p->ngen_flags |= KEL_NGEN_HIDDEN_RUNS;
        return 0;
      }
      // No branch is shown any more, so the flag goes off: it marks a node with some runs shown
      // and others hidden. The parent then becomes the child whose own run is hidden one level up.
      p->ngen_flags &= ~KEL_NGEN_HIDDEN_RUNS;
    }
    c = p;
  }
  return 0;
}

int overview_of_plant(KelTree *t, int32_t plant, KelTrov **v) {
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(t, KEL_SLOT_OVERVIEW, plant, &cap);
  if (rc != 0) return DSUP_TRACE(rc);
  return KEL_PASS(kel963(cap, v));
}

}  // namespace

// Selects the subtree with the given number of leaves on the current plant by walking from the
// present selection to the new one, so the flags already set are the starting point and must agree
// with selected_leaves. Asking again for the selected count skips the walk, but the alignment of
// the other plants at the end still runs.
int kel551(KelContext *ctx, int32_t leaves) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTree *t = ctx->tree;
  KelTrov *v = nullptr;
  rc = kel198(t, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  KelSubtreeSequence *seq = nullptr;
  rc = current_sequence(t, &seq);
  if (rc < 0) return DSUP_TRACE(rc);
  SequenceArrays a;
  if (rc == 0) {
    rc = sequence_arrays(seq, &a);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  // One check covers two cases: a plant with no sequence, where the struct kept its defaults, and
  // a sequence stored without a builder. Either way there are no steps to walk.
  if (a.builder == nullptr) return DSUP_RAISE(316);
  bool selected = (v->overview_flags & KEL_TROV_SUBTREE_SELECTED) != 0;
  if (!(selected && v->selected_leaves == leaves)) {
    // Without the selected flag the stored count does not describe pruned nodes, so the walk has
    // to begin from the empty selection.
    if (!selected) v->selected_leaves = 0;
    // A request beyond the full tree selects the full tree: 9 leaves on a plant with 3 gives a
    // target of 3.
    int32_t target = leaves < v->leaf_count ? leaves : v->leaf_count;
    int32_t step = 0;
    // kel882 opens the walk and yields its first step, and kel883 yields the following ones. A
    // positive result is the normal end, a negative one an error, and a step of 0 is passed over.
    // From nothing to leaves 2 and 3 the steps are 1, -1, 2, 3.
    rc = kel882(a.builder, v->selected_leaves, target, &step);
    while (rc == 0) {
      if (step != 0) rc = apply_step(t, g, v, step);
      if (rc == 0) rc = kel883(a.builder, &step);
    }
    // The overview records the flags as they stand, also when a step failed part way: its count
    // then matches the pruned flags and the numbering is redone.
    int stored = kel965(ctx, v->selected_leaves);
    // A failed walk is reported ahead of a failed store, since it came first. A positive rc is
    // just the end of the walk and passes through.
    if (rc < 0) return DSUP_TRACE(rc);
    if (stored != 0) return DSUP_TRACE(stored);
  }
  // Plant 0 leads and the others follow. kel_tgen_pick_cv calls back into kel551 with plants 1 and
  // up current, so this test also stops the recursion after one level.
  if ((g->flag_word3 & KEL_F3_ALIGN_CV) && g->current_plant == 0) return KEL_PASS(kel_tgen_pick_cv(ctx));
  return 0;
}

// Gives each further plant the subtree that corresponds to the selection on plant 0. The subtree
// on plant 0 must therefore be selected first, as its leaf count is read here to find its index in
// the main sequence.
int kel_tgen_pick_cv(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel55c(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTree *t = ctx->tree;
  // The work sits in a lambda so that each early return inside it still reaches kel55d below,
  // which takes back the plant pushed by kel55c.
  auto align = [&]() -> int {
    int r = kel559(ctx, 0);
    if (r != 0) return DSUP_TRACE(r);
    KelSubtreeSequence *main_seq = nullptr;
    r = current_sequence(t, &main_seq);
    if (r != 0) return r < 0 ? DSUP_TRACE(r) : DSUP_RAISE(316);
    int32_t leaves = 0, main_index = -1;
    r = kel962(ctx, nullptr, &leaves);
    if (r == 0) r = kel590(main_seq, leaves, &main_index);
    if (r != 0) return DSUP_TRACE(r);
    for (int32_t p = 1; p < g->plant_count; ++p) {
      r = kel559(ctx, p);
      if (r != 0) return DSUP_TRACE(r);
      KelSubtreeSequence *seq = nullptr;
      r = current_sequence(t, &seq);
      if (r != 0) return r < 0 ? DSUP_TRACE(r) : DSUP_RAISE(316);
      int32_t k = -1;
      // The match is an index into this plant's own sequence, whose leaf counts can differ from
      // those of plant 0. It is therefore translated through a.leaves before kel551 is called.
      r = kel58c(main_seq, main_index, -1.0, seq, nullptr, &k);
      if (r != 0) return DSUP_TRACE(r);
      SequenceArrays a;
      r = sequence_arrays(seq, &a);
      if (r != 0) return DSUP_TRACE(r);
      if (k < 0 || k >= a.count) return DSUP_RAISE(323);
      r = kel551(ctx, a.leaves[k]);
      if (r != 0) return DSUP_TRACE(r);
    }
    return 0;
  };
  rc = align();
  int popped = kel55d(ctx);
  // An error from the alignment is kept; the result of the pop counts when the alignment itself
  // succeeded.
  if (rc == 0) rc = popped;
  return KEL_PASS(rc);
}

// Chooses in a fixed order: a requested leaf count first, then the largest subtree, and then the
// best value of the sequence's measure. Each route ends in kel551, which does the selecting.
int kel552(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTree *t = ctx->tree;
  KelTrov *v = nullptr;
  rc = kel198(t, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->flag_word1 & KEL_F1_SUBTREE_NLEAVES) return KEL_PASS(kel551(ctx, g->subtree_leaf_count));
  KelSubtreeSequence *seq = nullptr;
  rc = current_sequence(t, &seq);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(316);
  SequenceArrays a;
  rc = sequence_arrays(seq, &a);
  if (rc != 0) return DSUP_TRACE(rc);
  if (a.count <= 0) return DSUP_RAISE(323);
  if (g->flag_word1 & KEL_F1_SUBTREE_LARGEST) return KEL_PASS(kel551(ctx, a.leaves[a.count - 1]));
  int32_t measure = 0, validation = 0;
  rc = kel587(seq, nullptr, &validation, &measure, nullptr, nullptr, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  // Which values of the sequence decide, and whether smaller is better.
  bool assessment = measure == 1 || measure == 3;
  bool minimum;
  // Measures 0, 5 and 6 are minimised, the direction of 2, 3 and 4 depends on a bit of flag_word3,
  // and the rest are maximised. Measures 1 and 3 read the assessment arrays, so measure 3 with
  // validation data searches valid_assess.
  switch (measure) {
    case 0: case 5: case 6: minimum = true; break;
    case 2: case 3: minimum = (g->flag_word3 & 0x200000) != 0; break;
    case 4: minimum = (g->flag_word3 & 0x100000) != 0; break;
    default: minimum = false; break;
  }
  const double *values = validation != 0 ? (assessment ? a.valid_assess : a.valid_values)
                                         : (assessment ? a.train_assess : a.train_values);
  double best = minimum ? DBL_MAX : -DBL_MAX;
  int32_t chosen = -1;
  for (int32_t i = 0; i < a.count; ++i) {
    double x = values[i];
    if (wzmis(x)) continue;  // a missing value never wins
    // The comparison is strict, so a tie stays with the earlier entry, which has fewer leaves.
    // Minimising 0.5, 0.2, 0.2 over 1, 2 and 3 leaves chooses 2.
    if (minimum ? x < best : x > best) {
      best = x;
      chosen = a.leaves[i];
    }
  }
  // Still -1 when no value won, for instance when all of them are missing. Nothing has been
  // selected at that point, so the earlier selection stands.
  if (chosen < 0) return DSUP_RAISE(323);
  return KEL_PASS(kel551(ctx, chosen));
}

// The index counts from 0 along the sequence, so 0 is its first subtree. Unlike the leaf count in
// kel551, an index outside the sequence is an error and is not clamped.
int kel553(KelContext *ctx, int32_t index) {
  KelSubtreeSequence *seq = nullptr;
  int rc = current_sequence(ctx->tree, &seq);
  if (rc != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(316);
  SequenceArrays a;
  rc = sequence_arrays(seq, &a);
  if (rc != 0) return DSUP_TRACE(rc);
  if (index < 0 || index >= a.count) return DSUP_RAISE(323);
  return KEL_PASS(kel551(ctx, a.leaves[index]));
}

// Returns the current plant to the state that a walk from zero leaves expects: no pruned flags
// and, for option trees, no runs shown.
int kel554(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTree *t = ctx->tree;
  int32_t id = 0;
  for (;;) {
    void *cap = nullptr;
    // The walk starts from id 0, and the call overwrites id with the next node. The continue
    // statements below therefore still move forward. A positive result ends the walk.
    rc = kel188(t, id, &id, &cap);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0) break;
    if (cap == nullptr) continue;
    KelNgen *x = nullptr;
    rc = kel160(static_cast<KelNode *>(cap), &x);
    if (rc != 0) return DSUP_TRACE(rc);
    // Ghost nodes keep their flags, the pruned one included.
    if (x->ngen_flags & KEL_NGEN_GHOST) continue;
    if (g->model_kind == KEL_KIND_OPTION_TREE) {
      rc = kel285(static_cast<KelNode *>(cap));
      if (rc != 0) return DSUP_TRACE(rc);
      x->ngen_flags &= ~(KEL_NGEN_HIDDEN_RUNS | KEL_NGEN_PRUNED);
    } else {
      x->ngen_flags &= ~KEL_NGEN_PRUNED;
    }
  }
  // Storing a count of 0 also drops the subtree-selected flag, so the next kel551 starts its walk
  // from nothing.
  return KEL_PASS(kel965(ctx, 0));
}

// ----- boosting iterations and the model family -----------------------------------------------------

namespace {

int pick_iteration(KelContext *ctx, KelTgen *g, int32_t index) {
  KelBoostModel *model = nullptr;
  int rc = KelGbmAlloc(ctx, &model);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t iterations = 0;
  rc = KelGbmGetInfo(model, nullptr, nullptr, &iterations);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_RAISE(316);
  // An index past the end means the last iteration: 9 with 5 iterations gives 4.
  int32_t it = index < iterations ? index : iterations - 1;
  if (it != g->selected_iteration) {
    KelTrov *v = nullptr;
    rc = overview_of_plant(ctx->tree, 0, &v);
    if (rc != 0) return DSUP_TRACE(rc);
    // The derived bits on plant 0 describe the iteration picked before, so they go when the
    // iteration changes. Picking the same iteration again keeps them.
    v->overview_flags &= ~KEL_TROV_DERIVED_MASK;
    g->selected_iteration = static_cast<int16_t>(it);
  }
  return 0;
}

}  // namespace

int KelTgenPickModelByIndex(KelContext *ctx, int32_t index) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind == KEL_KIND_BOOST) return KEL_PASS(pick_iteration(ctx, g, index));
  return KEL_PASS(kel553(ctx, index));
}

int KelTgenPickModel(KelContext *ctx, int32_t number) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // For boosting the number counts iterations from 1, so 5 picks index 4. For the other kinds it
  // is a leaf count and is passed on unchanged.
  if (g->model_kind == KEL_KIND_BOOST) return KEL_PASS(pick_iteration(ctx, g, number - 1));
  return KEL_PASS(kel551(ctx, number));
}

int KelTgenPickModelBest(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind != KEL_KIND_BOOST) return KEL_PASS(kel552(ctx));
  // The leaf count option doubles as a number of iterations for a boosted model, again counted
  // from 1.
  if (g->flag_word1 & KEL_F1_SUBTREE_NLEAVES) return KEL_PASS(pick_iteration(ctx, g, g->subtree_leaf_count - 1));
  void *cap = nullptr;
  rc = kel183(ctx->tree, KEL_SLOT_BOOST_MODEL, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return DSUP_RAISE(395);
  int32_t it = 0;
  if (g->flag_word1 & KEL_F1_SUBTREE_LARGEST) {
    // This yields the number of iterations, one past the last index. pick_iteration clamps it, so
    // 5 iterations end at index 4.
    rc = KelGbmGetInfo(static_cast<KelBoostModel *>(cap), nullptr, nullptr, &it);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0) return DSUP_RAISE(316);
  } else {
    rc = KelGbmSeqGetBest(ctx, g->assessment_measure, 1, &it);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return KEL_PASS(pick_iteration(ctx, g, it));
}

int KelTgenPickModelInit(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind == KEL_KIND_BOOST) {
    // -1 stands for no iteration picked; a later pick of index 0 or above then counts as a change
    // and clears the derived bits.
    g->selected_iteration = -1;
    return 0;
  }
  return KEL_PASS(kel554(ctx));
}

// ----- removal ----------------------------------------------------------------------------------------

int kel562(KelContext *ctx, int32_t remove_target) {
  KelTree *t = ctx->tree;
  if (t == nullptr) return 0;
  int rc = kel521(ctx, 0);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel072(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel082(t);
  if (rc != 0) return DSUP_TRACE(rc);
  if (remove_target == 0) return 0;
  void *cap = nullptr;
  rc = kel196(t, KEL_SLOT_TARGET, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  // This exit also makes a second removal harmless to call: the slot is already empty and there is
  // nothing to free.
  if (rc != 0) return 0;  // no target descriptor
  // The slot is emptied before the capsule is freed, so the tree does not hold a dangling pointer
  // if a later call fails.
  rc = kel190(t, KEL_SLOT_TARGET, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  dsup_free(cap);
  rc = kel181(t, KEL_SLOT_TARGET);
  if (rc != 0) return DSUP_TRACE(rc);
  ctx->model_flags &= ~TARGET_PRESENT;
  return 0;
}

int kel54a(KelContext *ctx, int32_t plants) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTree *t = ctx->tree;
  const int32_t count = g->plant_count;
  if (plants == count) return 0;
  if (plants < 0) return DSUP_RAISE(388);
  if (plants < count) {
    // Removes what belongs to the plants from this number on, while those plants and their slots
    // still exist.
    rc = kel521(ctx, plants);
    if (rc != 0) return DSUP_TRACE(rc);
    int32_t kind = g->model_kind;
    // Plants go from the last down to the first surplus one. With 4 plants cut to 1, the order is
    // 3, 2, 1. kel179 makes each one current, because the slot calls below take no plant number.
    for (int32_t p = count - 1; p >= plants; --p) {
      rc = kel179(t, p);
      if (rc != 0) return DSUP_TRACE(rc);
      for (int32_t slot : {KEL_SLOT_TARGET, KEL_SLOT_SEQUENCE, KEL_SLOT_OVERVIEW}) {
        bool wanted = slot == KEL_SLOT_OVERVIEW ||
                      (slot == KEL_SLOT_SEQUENCE && (kind == 3 || kind == 4 || kind == 0 || kind == 8)) ||
                      (slot == KEL_SLOT_TARGET && (kind == 3 || kind == 4));
        if (!wanted) continue;
        void *cap = nullptr;
        rc = kel196(t, slot, &cap);
        if (rc < 0) return DSUP_TRACE(rc);
        if (rc != 0) continue;
        // The sequence is released through kel072, whereas the other two capsules are taken out of
        // their slot and freed here. The overview is destructed first, while its memory is still
        // valid.
        if (slot == KEL_SLOT_SEQUENCE) {
          rc = kel072(ctx);
        } else {
          if (slot == KEL_SLOT_OVERVIEW) KelTrovDestruct(static_cast<KelTrov *>(cap));
          rc = kel190(t, slot, nullptr);
          if (rc == 0) dsup_free(cap);
        }
        if (rc != 0) return DSUP_TRACE(rc);
      }
    }
  }
  if (plants == 0) {
    // With no plants left, both the tree and the model have to say that none is current.
    t->current_plant = -1;
    g->current_plant = -1;
    g->plant_count = 0;
  } else {
    // Plant 0 can be made current again when there were plants before. A count above the old one
    // is just recorded here; no slots are filled for the added plants.
    if (count > 0) {
      rc = kel179(t, 0);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    g->current_plant = 0;
    g->plant_count = static_cast<int16_t>(plants);
  }
  return 0;
}
