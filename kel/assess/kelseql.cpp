// The cladogram builder: its set-up from the parameter block, the three constructions (split
// order, forward expansion, blended), the finishing of the cladogram, the walk from one subtree
// to another and the leaves of a subtree.
#define DSUP_MODULE "kelseql"
#include <cfloat>
#include <cstring>
#include <initializer_list>

#include "kel/assess/kelgood.h"
#include "kel/assess/kelseq.h"
#include "kel/assess/kelwork.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

namespace {

// Turns a grown tree into one integer list, the cladogram, from which nested subtrees are read.
// The list holds the root's id, then segments that open with a separator and give the negated ids
// of leaves to split and the ids of leaves gained, and it closes with a 0. kel881 sets up a
// builder block that kel886 has tagged, runs one of three constructions and finishes the list.
// After that kel882 chooses a stretch of it by leaf counts and kel883 hands out the entries one at
// a time, while kel885 replays segments to list a subtree's leaves. kel884 frees the arrays.
constexpr uint64_t VALIDATION_STATS = 0x10000000;  // KelContext::model_flags
constexpr uint32_t F2_PRUNE_BY_WORTH = 0x10;
constexpr uint32_t F3_LOSSES = 0x200000;
constexpr uint32_t F5_CV_ASSESS = 0x4;
constexpr uint32_t F1_ALTERNATIVES_APART = 0x100000;
constexpr int64_t CLADO_LIMIT = 4503599627370496LL;  // 2^52
// Forward expansion splits a node on its own merit only above this value; at or below it the node
// waits for the last segment.
constexpr double TINY_VALUE = 1e-12;
constexpr int16_t MARK_IDLE = KEL_WALK_IDLE;

template <typename T>
T *take(int64_t n) {
  return static_cast<T *>(dsup_alloc(static_cast<int64_t>(kel731(static_cast<uint64_t>(n) * sizeof(T)))));
}

int take_array(int64_t n, int32_t **out) {
  if (n <= 0) return DSUP_RAISE(388);
  *out = take<int32_t>(n);
  return *out == nullptr ? DSUP_NOMEM(static_cast<int64_t>(kel731(static_cast<uint64_t>(n) * 4))) : 0;
}
// Fills the array with missing values because node_value takes a missing weight to mean that the
// node has not been computed yet.
int take_missing(int64_t n, double **out) {
  if (n <= 0) return DSUP_RAISE(388);
  *out = take<double>(n);
  if (*out == nullptr) return DSUP_NOMEM(static_cast<int64_t>(kel731(static_cast<uint64_t>(n) * 8)));
  for (int64_t i = 0; i < n; ++i) (*out)[i] = dsup_missing();
  return 0;
}

// Clearing the pointer keeps kel884 from freeing the same block again after finishing has released
// it.
void release(void *&block) {
  dsup_free(block);
  block = nullptr;
}

// A null array and a slot out of range both read as missing, so callers need only the one wzmis
// test.
double stat_at(const double *a, int32_t count, int32_t slot) {
  return a != nullptr && slot >= 0 && slot < count ? a[slot] : dsup_missing();
}

int overview(KelContext *ctx, KelTrov **v) { return KEL_PASS(kel198(ctx->tree, v)); }

int parameters(KelContext *ctx, KelTgen **g) {
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_TGEN, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  // A negative result was an error and has returned above; a positive one means the slot gave
  // nothing to use, and the context's own parameter block stands in.
  if (rc != 0) cap = ctx->tgen;
  return KEL_PASS(kel550(static_cast<KelTgen *>(cap), g));
}

// ----- set-up -----------------------------------------------------------------------------------------

int kel_seql_with_what(KelTgen *g, KelContext *ctx, KelSubtreeSequenceBuilder *b) {
  int32_t m = g->assessment_measure;
  // Measures 1 and 3 are folded into 5 and 2, so later code tests only the folded value. The
  // split_mode test below still looks at the unfolded m.
  b->measure = m == 1 ? 5 : m == 3 ? 2 : m;
  b->adjusted_statistics = (g->flag_word1 & KEL_F1_SEQ_PRIORS) ? 1 : 0;
  int rc = kel314(g, &b->value_slot);
  if (rc != 0) return DSUP_TRACE(rc);
  if (b->measure == 2) {
    // Measure 2 needs decision data in the parameter block; without it the set-up fails with 394
    // before any array is taken.
    if (!(g->flag_word1 & KEL_F1_DECISION_BITS)) return DSUP_RAISE(394);
    b->decision_measure = 1;
    b->smaller_better = (g->flag_word3 & F3_LOSSES) ? 1 : 0;
  } else {
    b->decision_measure = 0;
    b->smaller_better = 1;
  }
  // Validation statistics are used only if they were asked for, the model holds them and the
  // cross-validation flag is off; otherwise the training statistics serve.
  b->use_validation = (g->flag_word1 & KEL_F1_SEQWITHVALID) && (ctx->model_flags & VALIDATION_STATS) &&
                              !(g->flag_word5 & F5_CV_ASSESS)
                          ? 1
                          : 0;
  b->validation_kind = g->validation_sequence_mode;
  b->split_mode = (g->flag_word2 & F2_PRUNE_BY_WORTH) || m == 7 || m == 8 ? 1 : 0;
  return 0;
}

int kel_seql_init_struct_split(KelSubtreeSequenceBuilder *b, const KelTrov *v) {
  // An exact bound. Each internal node costs a separator and its negated id, every node but the
  // root appears once as a child, and the root and the closing 0 add two: 2(N - L) + (N - 1) + 2.
  // A root with two leaves gives 3*3 - 2*2 + 1 = 6 entries: root, separator, -root, child, child,
  // 0.
  int64_t n = 3LL * v->node_count - 2LL * v->leaf_count + 1;
  int rc = take_array(n, &b->cladogram);
  if (rc != 0) return rc;
  std::memset(b->cladogram, 0, static_cast<size_t>(n) * 4);
  b->clado_capacity = n;
  b->clado_top = 0;
  return 0;
}

int kel_seql_init_struct(KelSubtreeSequenceBuilder *b, KelContext *ctx, KelTgen *g) {
  b->state_flags |= KEL_SEQL_INITIALISED;
  int rc = kel_seql_with_what(g, ctx, b);
  if (rc != 0) return rc;
  KelTrov *v = nullptr;
  rc = overview(ctx, &v);
  if (rc != 0) return rc;
  const int64_t n = v->node_count;
  b->node_count = v->node_count;
  // The split-order and forward constructions write each node at most once as a gain and once as a
  // loss, so the exact-size list is enough and none of the blending arrays below is taken.
  if (b->split_mode || b->measure == 9) return kel_seql_init_struct_split(b, v);
  b->index_scratch_size = static_cast<int32_t>(3 * n);
  if ((rc = take_array(3 * n, &b->index_scratch)) != 0) return rc;
  if ((rc = take_missing(n, &b->node_weights)) != 0) return rc;
  if ((rc = take_missing(n, &b->node_values)) != 0) return rc;
  b->total_weight = v->train_weight;
  b->rate_ceiling = DBL_MAX;
  b->value_scratch_size = static_cast<int32_t>(5 * n);
  if ((rc = take_missing(5 * n, &b->value_scratch)) != 0) return rc;
  // Thirty entries per node is only a starting size: blending keeps partial lists on the same
  // array as a stack, and kel_seql_put enlarges it when needed.
  if ((rc = take_array(30 * n, &b->cladogram)) != 0) return rc;
  b->clado_capacity = 30 * n;
  b->clado_top = 0;
  return 0;
}

// ----- split-order construction -----------------------------------------------------------------------

bool leaf(const KelNgen *x) { return x->child_count <= 0; }

// Keeps the eligible list in falling order of worth with missing worths at the end, because the
// construction takes from the end. With worths 9, 5, 2 a new 7 lands between 9 and 5, and 2 is
// still taken first. The caller must have checked that there is room.
void kel_seql_compute_split_insert(KelSubtreeSequenceBuilder *b, KelNgen *x) {
  KelNgen **list = b->eligible;
  int32_t n = b->eligible_count;
  // A node of missing worth goes last and is therefore the next one collapsed.
  if (n == 0 || wzmis(x->split_worth)) {
    list[n] = x;
  } else {
    int32_t k = n;
    // The strict comparison stops at an equal worth, so of two equal nodes the later arrival is
    // collapsed first.
    while (k > 0 && (wzmis(list[k - 1]->split_worth) || list[k - 1]->split_worth < x->split_worth)) {
      list[k] = list[k - 1];
      --k;
    }
    list[k] = x;
  }
  b->eligible_count = n + 1;
}

// Reports false for a node without children, since a leaf cannot be collapsed. The count of leaf
// children lets the split construction work out how many internal children are still to collapse.
int children_all_leaves(KelTree *t, const KelNgen *x, int32_t plant, bool *all, int32_t *leaf_children) {
  *all = x->child_count > 0;
  if (leaf_children != nullptr) *leaf_children = 0;
  for (int32_t c = 0; c < x->child_count; ++c) {
    KelNgen *y = nullptr;
    int rc = kel_tgen_node(t, x->first_child_id + c, plant, nullptr, &y);
    if (rc != 0) return DSUP_TRACE(rc);
    if (!leaf(y)) *all = false;
    else if (leaf_children != nullptr) ++*leaf_children;
  }
  return 0;
}

// Seeds the list with the nodes whose children are all leaves; these are the only ones that can be
// collapsed at the outset. The walk signals its end with id 0.
int kel_seql_compute_split_eligible(KelContext *ctx, KelSubtreeSequenceBuilder *b) {
  KelTree *t = ctx->tree;
  int32_t id = 0;
  int rc = 0;
  for (;;) {
    KelNode *node = nullptr;
    rc = kel540(t, id, KEL_WALK_PRE, KEL_WALK_ALL, &id, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (id == 0) return 0;
    KelNgen *x = nullptr;
    if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
    if (x->ngen_flags & KEL_NGEN_GHOST) continue;
    bool all = false;
    if ((rc = children_all_leaves(t, x, -1, &all, nullptr)) != 0) return rc;
    if (all) {
      if (b->eligible_count >= b->eligible_capacity) return DSUP_RAISE(387);
      kel_seql_compute_split_insert(b, x);
    }
  }
}

// Collapses the tree from the bottom up, least worth first, and writes the list from its last cell
// towards the front. Read forwards, the result therefore starts at the root and makes the splits
// of greatest worth as early as the tree's structure allows.
int kel_seql_compute_split(KelContext *ctx, KelSubtreeSequenceBuilder *b) {
  int rc = kel07a(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  b->eligible_capacity = b->node_count > 0 ? b->node_count : 1;
  b->eligible = static_cast<KelNgen **>(dsup_alloc(static_cast<int64_t>(kel731(8ULL * b->eligible_capacity))));
  if (b->eligible == nullptr) return DSUP_NOMEM(static_cast<int64_t>(kel731(8ULL * b->eligible_capacity)));
  b->eligible_count = 0;
  if ((rc = kel_seql_compute_split_eligible(ctx, b)) != 0) return rc;
  KelTree *t = ctx->tree;
  int32_t *c = b->cladogram;
  int64_t w = b->clado_capacity - 1;
  c[w--] = 0;
  for (;;) {
    if (b->eligible_count == 0) {
      // A plant of one node: the root alone.
      KelTrov *v = nullptr;
      if ((rc = overview(ctx, &v)) != 0) return rc;
      if (w < 0) return DSUP_RAISE(387);
      c[w] = v->root_id;
      break;
    }
    KelNgen *p = b->eligible[--b->eligible_count];
    if (w - p->child_count - 1 < 0) return DSUP_RAISE(387);
    // Children are written from last to first, so that a forward reader meets them in ascending
    // order after the separator and the negated parent.
    for (int32_t k = p->child_count - 1; k >= 0; --k) c[w--] = p->first_child_id + k;
    c[w--] = -p->node_id;
    c[w--] = KEL_CLADO_SEPARATOR;
    if (p->parent_id == 0) {
      c[w] = p->node_id;
      break;
    }
    KelNgen *q = nullptr;
    if ((rc = kel_tgen_node(t, p->parent_id, -1, nullptr, &q)) != 0) return DSUP_TRACE(rc);
    // walk_cursor counts the internal children still to be collapsed, and idle means that none has
    // been yet. With three children, one of them a leaf, the first collapse sets 3 - 1 - 1 = 1 and
    // the second lowers it to 0, which makes the parent eligible.
    if (q->walk_cursor == MARK_IDLE) {
      bool all = false;
      int32_t leaves = 0;
      if ((rc = children_all_leaves(t, q, -1, &all, &leaves)) != 0) return rc;
      q->walk_cursor = static_cast<int16_t>(q->child_count - 1 - leaves);
    } else {
      --q->walk_cursor;
    }
    if (q->walk_cursor == 0) {
      // The cursor goes back to idle because other walks, such as blending, share the same field.
      q->walk_cursor = MARK_IDLE;
      if (b->eligible_count >= b->eligible_capacity) return DSUP_RAISE(387);
      kel_seql_compute_split_insert(b, q);
    }
  }
  // The entries before the root stay unused only when the plant had nodes the walk did not reach.
  if (w != 0) {
    // Readers start at index 0, so the used part moves to the front. The capacity drops to the
    // used count, and finishing then finds it equal to clado_top and does not resize.
    std::memmove(c, c + w, static_cast<size_t>(b->clado_capacity - w) * 4);
    b->clado_capacity -= w;
  }
  b->clado_top = b->clado_capacity;
  return 0;
}

// ----- forward construction ----------------------------------------------------------------------------

double forward_value(const KelSubtreeSequenceBuilder *b, const KelNgen *x) {
  return b->use_validation ? stat_at(x->valid_stats, x->stat_slot_count, 0)
                           : stat_at(x->train_stats, x->stat_slot_count, 0);
}

// Charges a work list to the run context's accounting (its size and 264 bytes) while it is held.
struct Charge {
  KelContext *ctx;
  int64_t bytes = 0;
  // The peak is raised at once, while the bytes are held; the destructor takes back the sum on
  // every return path, errors included.
  void add(int64_t n) {
    bytes += n + 264;
    ctx->pass_pool_in_use += n + 264;
    if (ctx->pass_pool_in_use > ctx->pass_pool_peak) ctx->pass_pool_peak = ctx->pass_pool_in_use;
  }
  ~Charge() { ctx->pass_pool_in_use -= bytes; }
};

// Grows the tree from the root, splitting in each round the candidates of greatest value. A child
// with children of its own becomes a candidate if its value is positive enough, or is put off to
// one closing segment. Candidates never contain one another, so a round cannot select more of them
// than there are leaves.
int kel_seql_compute_forward(KelContext *ctx, KelSubtreeSequenceBuilder *b) {
  KelTrov *v = nullptr;
  int rc = overview(ctx, &v);
  if (rc != 0) return rc;
  KelTree *t = ctx->tree;
  const int64_t n = b->node_count > 0 ? b->node_count : 1, l = v->leaf_count > 0 ? v->leaf_count : 1;
  // Candidates (id, value, removal mark), the selected positions and the deferred nodes.
  KelWork<int32_t> cand_ids, selected, deferred;
  KelWork<double> cand_values;
  KelWork<uint8_t> removed;
  Charge charged{ctx};
  if ((rc = KEL_WORK_TAKE(cand_ids, n)) != 0 || (rc = KEL_WORK_TAKE(cand_values, n)) != 0 ||
      (rc = KEL_WORK_TAKE(selected, l)) != 0 || (rc = KEL_WORK_TAKE(deferred, n)) != 0 ||
      (rc = KEL_WORK_TAKE(removed, n)) != 0)
    return rc;
  for (int64_t bytes : {4 * n, 8 * n, 4 * l, 4 * n}) charged.add(bytes);
  int32_t *c = b->cladogram;
  int64_t w = 0;
  auto put = [&](int32_t e) -> int {
    if (w >= b->clado_capacity) return DSUP_RAISE(387);
    c[w++] = e;
    return 0;
  };
  KelNgen *root = nullptr;
  if ((rc = kel_tgen_node(t, v->root_id, v->overview_plant, nullptr, &root)) != 0) return DSUP_TRACE(rc);
  if ((rc = put(root->node_id)) != 0) return rc;
  double rv = forward_value(b, root);
  // Nothing is worth splitting: the list is just the root and the closing 0, and the result is 1
  // instead of 0.
  if (root->child_count <= 0 || wzmis(rv) || !(rv > TINY_VALUE)) {
    if ((rc = put(0)) != 0) return rc;
    b->clado_top = w;
    return 1;
  }
  int64_t cands = 1, nsel = 0, ndef = 0;
  cand_ids[0] = root->node_id;
  cand_values[0] = rv;
  while (cands > 0) {
    double threshold = TINY_VALUE, top = TINY_VALUE;
    nsel = 0;
    for (int64_t k = 0; k < cands; ++k) {
      double x = cand_values[k];
      // A clearly larger value restarts the selection, while one from top up to top * 1.0001 joins
      // it. After 5 the threshold is 5.0005, so 5.0004 joins but 5.001 starts again alone. A value
      // just below top does not join, so the outcome depends on the order of the candidates.
      if (x > threshold) {
        nsel = 0;
        top = x;
        threshold = x * 1.0001;
        selected[nsel++] = static_cast<int32_t>(k);
      } else if (x >= top) {
        if (nsel >= l) return DSUP_RAISE(387);
        selected[nsel++] = static_cast<int32_t>(k);
      }
    }
    if (nsel == 0) break;
    if ((rc = put(KEL_CLADO_SEPARATOR)) != 0) return rc;
    for (int64_t k = 0; k < cands; ++k) removed[k] = 0;
    // Children found in this round are appended from here on, so they cannot be split before the
    // next round and the selected positions stay valid.
    const int64_t before = cands;
    for (int64_t s = 0; s < nsel; ++s) {
      const int32_t k = selected[s];
      KelNgen *p = nullptr;
      if ((rc = kel_tgen_node(t, cand_ids[k], -1, nullptr, &p)) != 0) return DSUP_TRACE(rc);
      if ((rc = put(-p->node_id)) != 0) return rc;
      removed[k] = 1;
      for (int32_t j = 0; j < p->child_count; ++j) {
        KelNgen *y = nullptr;
        if ((rc = kel_tgen_node(t, p->first_child_id + j, -1, nullptr, &y)) != 0) return DSUP_TRACE(rc);
        if ((rc = put(y->node_id)) != 0) return rc;
        if (leaf(y)) continue;
        double yv = forward_value(b, y);
        if (cands >= n || ndef >= n) return DSUP_RAISE(387);
        // A missing or negligible value does not drop the node: it is deferred, so that the last
        // subtree still reaches the full tree.
        if (!wzmis(yv) && yv > TINY_VALUE) {
          cand_ids[cands] = y->node_id;
          cand_values[cands] = yv;
          removed[cands++] = 0;
        } else {
          deferred[ndef++] = y->node_id;
        }
      }
    }
    // Compaction: each removed position takes the last kept candidate.
    for (int64_t pos = 0; pos < before; ++pos) {
      // With A to E held and A and D removed, E moves into A's place, then D falls off the end,
      // leaving E, B, C. The moved entry's mark is cleared so that it is not dropped later. The
      // order of candidates is not kept.
      if (!removed[pos]) continue;
      while (cands > 0 && removed[cands - 1]) --cands;
      if (pos < cands) {
        cand_ids[pos] = cand_ids[cands - 1];
        cand_values[pos] = cand_values[cands - 1];
        removed[pos] = 0;
        --cands;
      }
    }
  }
  if (ndef > 0) {
    if ((rc = put(KEL_CLADO_SEPARATOR)) != 0) return rc;
    // All losses are written before the next loop, which lets ndef grow. Nodes added there were
    // never leaves of an earlier subtree and so must not appear as losses.
    for (int64_t k = 0; k < ndef; ++k)
      if ((rc = put(-deferred[k])) != 0) return rc;
    // The bound is read anew on each turn, so internal children queued below are expanded as well.
    // If deferred node 4 has leaf 8 and internal node 9 with leaves 18 and 19, the segment reads
    // -4, 8, 18, 19; node 9 is both gained and lost within it and is left out.
    for (int64_t k = 0; k < ndef; ++k) {
      KelNgen *p = nullptr;
      if ((rc = kel_tgen_node(t, deferred[k], -1, nullptr, &p)) != 0) return DSUP_TRACE(rc);
      for (int32_t j = 0; j < p->child_count; ++j) {
        KelNgen *y = nullptr;
        if ((rc = kel_tgen_node(t, p->first_child_id + j, -1, nullptr, &y)) != 0) return DSUP_TRACE(rc);
        if (leaf(y)) {
          if ((rc = put(y->node_id)) != 0) return rc;
        } else {
          if (ndef >= n) return DSUP_RAISE(387);
          deferred[ndef++] = y->node_id;
        }
      }
    }
  }
  if ((rc = put(0)) != 0) return rc;
  b->clado_top = w;
  return 0;
}

// ----- blended construction ------------------------------------------------------------------------------

// A node's value and weight for the blending, computed on its first visit.
void node_value(KelSubtreeSequenceBuilder *b, const KelNgen *x, int32_t index) {
  const size_t i = static_cast<size_t>(index - 1);
  if (!wzmis(b->node_weights[i])) return;
  double w = 0, v = 0;
  // A node without observations or usable statistics keeps weight 0 and value 0. These are not
  // missing, so it counts as computed.
  if (!(x->ngen_flags & KEL_GOOD_NO_OBS)) {
    if (b->use_validation) {
      if (!wzmis(stat_at(x->valid_stats, x->stat_slot_count, 1)) && !wzmis(x->valid_weight) && x->valid_weight > 0) {
        w = x->valid_weight;
        v = stat_at(x->valid_stats, x->stat_slot_count, b->value_slot);
      }
    } else if (!wzmis(stat_at(x->train_stats, x->stat_slot_count, 1))) {
      w = x->train_weight;
      v = stat_at(x->train_stats, x->stat_slot_count, b->value_slot);
    }
  }
  // The sign is turned so that a larger value is better whatever the measure.
  if (b->smaller_better) v = -v;
  // For the decision measure the value is scaled by the node's weight.
  if (b->decision_measure) v *= w;
  b->node_weights[i] = w;
  b->node_values[i] = v;
}

// Stacks a one-leaf list, the index and its closing 0. nodes_visited feeds the growth estimate in
// kel_seql_put.
int push_leaf(KelSubtreeSequenceBuilder *b, int32_t index) {
  int rc = kel_seql_put(b, b->clado_top, index);
  if (rc == 0) rc = kel_seql_put(b, b->clado_top + 1, 0);
  if (rc != 0) return rc;
  b->clado_top += 2;
  ++b->nodes_visited;
  return 0;
}

// Tells how to merge the child just finished with its stacked siblings: 0 for no merge, 1 for one
// blend, 2 or 3 for a second blend called with 1 or 2. It must run before the parent's cursor
// advances, because the cursor still names that child.
int blend_mode(KelSubtreeSequenceBuilder *b, const KelTgen *g, KelNode *pn, const KelNgen *p, int32_t *mode) {
  // Outside option trees the first child has nothing to merge with, and each later child is merged
  // once.
  if (g->model_kind != KEL_KIND_OPTION_TREE) {
    *mode = p->walk_cursor != 0 ? 1 : 0;
    return 0;
  }
  int32_t r = 0, q = 0, width = 0;
  int rc = kel177(pn, p->walk_cursor + 1, &r, &q, &width);
  if (rc != 0) return DSUP_TRACE(rc);
  (void)b;
  if (q == 1) *mode = 0;
  else if (q == width) *mode = r == 0 ? 1 : (g->flag_word1 & F1_ALTERNATIVES_APART) ? 3 : 2;
  else *mode = 1;
  return 0;
}

// Walks the tree in post-order without recursion, each node's walk_cursor holding the next child
// to enter. Until the end the entries are walk numbers from 1 to n, not node ids, because they
// index the weight and value arrays directly.
int kel_seql_compute_blend(KelContext *ctx, KelSubtreeSequenceBuilder *b, KelTgen *g) {
  KelTree *t = ctx->tree;
  KelTrov *v = nullptr;
  int rc = overview(ctx, &v);
  if (rc != 0) return rc;
  const int32_t n = b->node_count;
  KelNode *cn = nullptr;
  KelNgen *c = nullptr;
  if ((rc = kel_tgen_node(t, v->root_id, v->overview_plant, &cn, &c)) != 0) return DSUP_TRACE(rc);
  // The range check comes first, as the walk number is about to be used as an array index.
  auto enter = [&](KelNgen *x) -> int {
    x->walk_cursor = 0;
    if (x->walk_number < 1 || x->walk_number > n) return DSUP_RAISE(387);
    int r = push_leaf(b, x->walk_number);
    if (r != 0) return r;
    node_value(b, x, x->walk_number);
    return 0;
  };
  if ((rc = enter(c)) != 0) return rc;
  for (;;) {
    if (c->walk_cursor < c->child_count) {
      KelNode *yn = nullptr;
      KelNgen *y = nullptr;
      rc = kel_tgen_node(t, c->first_child_id + c->walk_cursor, -1, &yn, &y);
      if (rc != 0) return DSUP_TRACE(rc);
      if ((rc = enter(y)) != 0) return rc;
      cn = yn;
      c = y;
      continue;
    }
    if (c->parent_id == 0) break;
    c->walk_cursor = MARK_IDLE;
    KelNode *pn = nullptr;
    KelNgen *p = nullptr;
    if ((rc = kel_tgen_node(t, c->parent_id, -1, &pn, &p)) != 0) return DSUP_TRACE(rc);
    int32_t mode = 0;
    if ((rc = blend_mode(b, g, pn, p, &mode)) != 0) return rc;
    if (mode >= 1 && (rc = kel_seql_blend(b, 0)) != 0) return rc;
    if (mode >= 2 && (rc = kel_seql_blend(b, mode - 1)) != 0) return rc;
    // After the last child the merged list is hung under its parent. With parent 1 and children 2
    // and 3, the stack 1, 0, separator, 2, 3, 0 becomes 1, separator, -1, 2, 3, 0, which is one
    // complete list for the parent.
    if (++p->walk_cursor == p->child_count) {
      // The stack ends with [p, 0] and the merge of p's children, which opens with a separator.
      int32_t *cl = b->cladogram;
      // The search starts before the closing 0 of the merge, so the first 0 it meets is the one
      // that ends the parent's own entry. The array pointer is fetched after the blends because
      // they may have moved the array.
      int64_t k = b->clado_top - 2;
      while (k >= 0 && cl[k] != 0) --k;
      if (k < 0 || k + 1 >= b->clado_top || cl[k + 1] != KEL_CLADO_SEPARATOR) return DSUP_RAISE(387);
      cl[k] = KEL_CLADO_SEPARATOR;
      cl[k + 1] = -p->walk_number;
    }
    cn = pn;
    c = p;
  }
  c->walk_cursor = MARK_IDLE;
  // The map from node index to node id, in the index scratch, and the cladogram rewritten to ids.
  int32_t *map = b->index_scratch;
  // The index scratch has 3n cells and blending no longer needs it here. A -1 marks a walk number
  // that no node claimed, which the rewrite refuses.
  for (int32_t i = 0; i < n; ++i) map[i] = -1;
  int32_t id = 0;
  for (;;) {
    KelNode *node = nullptr;
    rc = kel540(t, id, KEL_WALK_PRE, KEL_WALK_ALL, &id, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (id == 0) break;
    KelNgen *x = nullptr;
    if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
    if (!(x->ngen_flags & KEL_NGEN_GHOST) && x->walk_number >= 1 && x->walk_number <= n)
      map[x->walk_number - 1] = x->node_id;
  }
  int32_t *cl = b->cladogram;
  for (int64_t k = 0; k < b->clado_capacity && cl[k] != 0; ++k) {
    int32_t e = cl[k];
    // The separator is tested before the sign is taken, as it is a mark and not a node.
    if (e == KEL_CLADO_SEPARATOR) continue;
    int32_t i = e > 0 ? e : -e;
    if (i < 1 || i > n || map[i - 1] < 0) return DSUP_RAISE(387);
    cl[k] = e > 0 ? map[i - 1] : -map[i - 1];
  }
  (void)cn;
  return 0;
}

// Drops the working arrays, cuts the list to its used length and measures it. kel885 depends on
// both the subtree count and the longest segment set here.
int kel_seql_compute_finish(KelSubtreeSequenceBuilder *b, int64_t *entries, int32_t *subtrees) {
  release(reinterpret_cast<void *&>(b->value_scratch));
  release(reinterpret_cast<void *&>(b->index_scratch));
  release(reinterpret_cast<void *&>(b->node_weights));
  release(reinterpret_cast<void *&>(b->node_values));
  release(reinterpret_cast<void *&>(b->eligible));
  b->value_scratch_size = b->index_scratch_size = 0;
  b->eligible_capacity = b->eligible_count = 0;
  // clado_top includes the closing 0, so the cut keeps the end mark that the readers stop at.
  if (b->clado_top != b->clado_capacity && b->clado_top > 0) {
    int64_t bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(b->clado_top) * 4));
    void *nb = xmrealc(v_global_gcb_anchor->proc_pool, b->cladogram,
                       static_cast<int64_t>(kel731(static_cast<uint64_t>(b->clado_capacity) * 4)), bytes,
                       VEK_PROC_POOL_FLAGS);
    if (nb == nullptr) return DSUP_NOMEM(bytes);
    b->cladogram = static_cast<int32_t *>(nb);
    b->clado_capacity = b->clado_top;
  }
  int64_t s = 0, e = 0, run = 0, longest = 0;
  for (int64_t k = 0; k < b->clado_capacity && b->cladogram[k] != 0; ++k) {
    ++e;
    if (b->cladogram[k] == KEL_CLADO_SEPARATOR) {
      ++s;
      run = 0;
    } else if (++run > longest) {
      longest = run;
    }
  }
  b->longest_segment = static_cast<int32_t>(longest);
  b->subtree_count = static_cast<int32_t>(s + 1);
  // Separators are left out and the closing 0 is counted. For 1, separator, -1, 2, 3, 0 this gives
  // 5 - 1 + 1 = 5 entries, 2 subtrees and a longest segment of 3.
  if (entries != nullptr) *entries = e - s + 1;
  if (subtrees != nullptr) *subtrees = b->subtree_count;
  return 0;
}

}  // namespace

KelSubtreeSequenceBuilder *kel_seql_get_ptr(void *p) {
  return static_cast<KelSubtreeSequenceBuilder *>(kel_capsule_get_ptr(p, KEL_SEQL_TAG, DSUP_MODULE, __LINE__));
}

// Stores an entry, enlarging the list first if the position lies beyond it. Growth may move the
// array, so a pointer to the cladogram held across this call must be fetched again.
int kel_seql_put(KelSubtreeSequenceBuilder *b, int64_t position, int32_t entry) {
  if (position >= b->clado_capacity) {
    int64_t visited = b->nodes_visited > 0 ? b->nodes_visited : 1;
    // Projects the final need from progress so far and doubles it: with 100 nodes, 50 of them
    // visited, and room for 3000 entries, the new size is 3000 * 2 * 100 / 50 = 12000.
    int64_t grown = b->clado_capacity * 2 * (b->node_count > 0 ? b->node_count : 1) / visited;
    if (grown > CLADO_LIMIT) grown = CLADO_LIMIT;
    if (grown <= b->clado_capacity || grown <= position) return DSUP_RAISE(387);
    int64_t old_bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(b->clado_capacity) * 4));
    int64_t bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(grown) * 4));
    void *nb = xmrealc(v_global_gcb_anchor->proc_pool, b->cladogram, old_bytes, bytes, VEK_PROC_POOL_FLAGS);
    if (nb == nullptr) return DSUP_NOMEM(bytes);
    b->cladogram = static_cast<int32_t *>(nb);
    b->clado_capacity = grown;
  }
  b->cladogram[position] = entry;
  return 0;
}

// Checks that the entries from `from` up to but not including `to` are separators or lie within -n
// to n.
int kel_seql_debug_blend(int64_t from, int64_t to, const int32_t *entries, int32_t n) {
  for (int64_t k = from; k < to; ++k) {
    int32_t e = entries[k];
    if (e == KEL_CLADO_SEPARATOR) continue;
    if (e < -n || e > n) return DSUP_RAISE(387);
  }
  return 0;
}

int kel880(KelContext *, int64_t *bytes) {
  if (bytes != nullptr) *bytes = static_cast<int64_t>(kel731(sizeof(KelSubtreeSequenceBuilder)));
  return 0;
}

int kel_seql_zero_struct(void *block, int64_t length) {
  if (block == nullptr) return DSUP_RAISE(390);
  // Clearing comes before tagging, since it would wipe out the tag. The length is recorded last so
  // that kel884 can hand it back when it resets the block.
  std::memset(block, 0, sizeof(KelSubtreeSequenceBuilder));
  int rc = kel901(block, KEL_SEQL_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  static_cast<KelSubtreeSequenceBuilder *>(block)->header.byte_length = static_cast<uint64_t>(length);
  return 0;
}

int kel886(void *block, int64_t length) { return kel_seql_zero_struct(block, length); }

// The three constructions exclude one another, and split order takes precedence over measure 9.
// Finishing runs only when the construction returned 0.
int kel881(KelSubtreeSequenceBuilder *p, KelContext *ctx, int64_t *entries, int32_t *subtrees) {
  int rc = kel561(ctx->tree);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTgen *g = nullptr;
  if ((rc = parameters(ctx, &g)) != 0) return rc;
  KelTrov *v = nullptr;
  if ((rc = overview(ctx, &v)) != 0) return rc;
  KelSubtreeSequenceBuilder *b = kel_seql_get_ptr(p);
  if (b == nullptr) return DSUP_RAISE(390);
  if ((rc = kel_seql_init_struct(b, ctx, g)) != 0) return rc;
  if (b->split_mode) rc = kel_seql_compute_split(ctx, b);
  else if (b->measure == 9) rc = kel_seql_compute_forward(ctx, b);
  else rc = kel_seql_compute_blend(ctx, b, g);
  if (rc != 0) return DSUP_TRACE(rc);
  return kel_seql_compute_finish(b, entries, subtrees);
}

int kel884(KelSubtreeSequenceBuilder *p) {
  KelSubtreeSequenceBuilder *b = kel_seql_get_ptr(p);
  if (b == nullptr) return DSUP_RAISE(390);
  for (void *block : {static_cast<void *>(b->cladogram), static_cast<void *>(b->index_scratch),
                      static_cast<void *>(b->node_weights), static_cast<void *>(b->node_values),
                      static_cast<void *>(b->value_scratch), static_cast<void *>(b->eligible)})
    dsup_free(block);
  // The block itself is kept: it is cleared, tagged again and given its old length, so it no
  // longer points at freed arrays and can be built anew.
  return KEL_PASS(kel_seql_zero_struct(b, static_cast<int64_t>(b->header.byte_length)));
}

// ----- walking between subtrees ------------------------------------------------------------------------

int kel882(KelSubtreeSequenceBuilder *p, int32_t from, int32_t to, int32_t *step) {
  if (step != nullptr) *step = 0;
  if (from < 0 || to <= 0) return DSUP_RAISE(323);
  if (from == to) return 1;
  KelSubtreeSequenceBuilder *b = kel_seql_get_ptr(p);
  if (b == nullptr) return DSUP_RAISE(390);
  const int32_t *c = b->cladogram;
  int64_t start = from == 0 ? 0 : -2, target = -2, previous = -1;
  int32_t count = 0;
  int64_t k = 0;
  if (c == nullptr) return DSUP_RAISE(390);
  for (;;) {
    int32_t e = c[k];
    if (e == KEL_CLADO_SEPARATOR || e == 0) {
      // At a separator or the end, count is the number of leaves of the subtree just completed. If
      // no subtree matches exactly, the one before it is taken: with subtrees of 1, 3 and 5
      // leaves, a request for 4 gives 3.
      if (target == -2) {
        if (count == to) target = k;
        else if (count > to) target = previous;
      }
      if (start == -2) {
        if (count == from) start = k;
        else if (count > from) start = previous;
      }
      previous = k;
      if (e == 0 || (target != -2 && start != -2)) break;
    } else {
      count += e > 0 ? 1 : -1;
    }
    ++k;
  }
  // More leaves were asked for than the list offers, so the last subtree is used.
  if (target == -2) target = previous;
  if (start == -2) start = previous;
  if (start == target) return 1;
  int32_t first;
  if (start < target) {
    int64_t i = start;
    if (c[i] == KEL_CLADO_SEPARATOR) ++i;
    first = c[i];
    b->walk_position = i + 1;
  } else {
    // Going back reads entries in reverse with their signs turned. In 1, S, -1, 2, 3, 0, with S
    // the separator, the way from 2 leaves to 1 gives -3, -2, 1: both children leave and the
    // parent returns.
    first = -c[start - 1];
    b->walk_position = start - 2;
  }
  b->walk_end = target;
  if (step != nullptr) *step = first;
  return 0;
}

// Gives the next step of the walk begun by kel882, a positive id for a leaf gained and a negative
// one for a leaf lost, and returns 1 at the end.
int kel883(KelSubtreeSequenceBuilder *p, int32_t *step) {
  if (step != nullptr) *step = 0;
  KelSubtreeSequenceBuilder *b = kel_seql_get_ptr(p);
  if (b == nullptr) return DSUP_RAISE(390);
  const int32_t *c = b->cladogram;
  int64_t &pos = b->walk_position;
  const int64_t end = b->walk_end;
  // The direction is not stored; it follows from which side of the position the end lies on.
  const bool growing = end >= pos;
  if (pos == end || (!growing && pos < end) || pos < 0) {
    // With both at 0, further calls keep returning 1 until kel882 starts another walk.
    pos = 0;
    b->walk_end = 0;
    return 1;
  }
  if (c[pos] == KEL_CLADO_SEPARATOR) {
    pos += growing ? 1 : -1;
    if (pos == end || pos < 0) {
      pos = 0;
      b->walk_end = 0;
      return 1;
    }
  }
  int32_t e = c[pos];
  if (growing) {
    if (step != nullptr) *step = e;
    ++pos;
  } else {
    if (step != nullptr) *step = -e;
    --pos;
  }
  return 0;
}

// Writes the leaves of the largest subtree with at most `leaves` leaves, in ascending order of id.
// ids must have room for `leaves` entries; unused ones are set to 0 and count receives the number
// found.
int kel885(KelSubtreeSequenceBuilder *p, int32_t leaves, int32_t *count, int32_t *ids) {
  KelSubtreeSequenceBuilder *b = kel_seql_get_ptr(p);
  if (b == nullptr) return DSUP_RAISE(390);
  if (ids == nullptr || leaves < 1) return DSUP_RAISE(388);
  const int32_t *c = b->cladogram;
  ids[0] = c[0];
  int32_t have = 1;
  if (leaves > 1) {
    for (int32_t i = 1; i < leaves; ++i) ids[i] = 0;
    if (b->longest_segment <= 0) return DSUP_RAISE(388);
    KelWork<int32_t> step;
    int rc = KEL_WORK_TAKE(step, b->longest_segment);
    if (rc != 0) return rc;
    int64_t k = 1;
    for (int32_t s = 1; s < b->subtree_count && have < leaves; ++s) {
      if (c[k] != KEL_CLADO_SEPARATOR) break;
      ++k;
      int32_t m = 0;
      while (c[k] != KEL_CLADO_SEPARATOR && c[k] != 0) {
        int32_t e = c[k++];
        if (m >= step.size) return DSUP_RAISE(387);
        int32_t at = m++;
        // Sorting by absolute value makes the gains come out in ascending order whatever order the
        // construction wrote them in.
        while (at > 0 && (step[at - 1] < 0 ? -step[at - 1] : step[at - 1]) > (e < 0 ? -e : e)) {
          step[at] = step[at - 1];
          --at;
        }
        step[at] = e;
      }
      int32_t u = 0;
      for (int32_t j = 0; j < m; ++j) u += step[j] < 0 ? 1 : 0;
      // Gains less losses: with 3 leaves, a segment of one loss and three gains has m = 4 and u =
      // 1, giving 3 + 4 - 2 = 5. If that exceeds the request, the segment is not applied at all.
      const int32_t t = have + m - 2 * u;
      if (t > leaves) break;
      // Losses go first to make room. With 3 leaves and space for 4, a segment of one loss and two
      // gains would briefly need 5 places if the gains came first.
      for (int32_t q = 0; q < m; ++q) {
        const int32_t e = step[q];
        if (e >= 0) continue;
        int32_t j = 0;
        while (j < have && ids[j] != -e) ++j;
        // A loss that is not among the current leaves means the list does not describe nested
        // subtrees.
        if (j == have) return DSUP_RAISE(387);
        for (; j + 1 < have; ++j) ids[j] = ids[j + 1];
        --have;
      }
      for (int32_t q = 0; q < m; ++q) {
        const int32_t e = step[q];
        if (e < 0) continue;
        int32_t j = have;
        while (j > 0 && ids[j - 1] > e) {
          ids[j] = ids[j - 1];
          --j;
        }
        ids[j] = e;
        ++have;
      }
      for (int32_t i = have; i < leaves; ++i) ids[i] = 0;
    }
  }
  if (count != nullptr) *count = have;
  return 0;
}
