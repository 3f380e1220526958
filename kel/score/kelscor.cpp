// The score context: the values of the score variables of the current observation, the kinds a
// request asks for, and the node-slot map of leaf dummies.
#define DSUP_MODULE "kelscor"
#include <cstring>
#include <initializer_list>

#include "dsup/dsup.h"
#include "kel/assess/kelv2p.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {
// The shared empty mark of the enabled list, the node map, current_pair and descriptor_plant. It
// is negative, so tests such as map[i] > 0 read it as no node.
constexpr int32_t kNone = static_cast<int32_t>(0x80000000u);
constexpr uint64_t kIntervalTarget = 0x1000;        // KelContext::model_flags
constexpr uint64_t kOwnIntervalTarget = 0x2000000;  // a boosted model's own target is interval
constexpr uint64_t kValidationStats = 0x10000000;   // KelContext::model_flags: the validation pass ran
constexpr uint32_t kLossMatrix = 0x100;            // KelTgen::flag_word1
constexpr uint32_t kRevenue = 0x4000;              // KelTgen::flag_word3
constexpr uint32_t kLeafValidation = 0x40000000;   // KelTgen::flag_word3
constexpr int32_t kModelVariableMap = -12;         // special slot of the tree
// Kept apart from kNone so that the walk in kel865 can tell a slot cut off by a subtree leaf above
// it from one it has not filled.
constexpr int32_t kRemovedBelow = -27;             // node-map mark of a slot under a subtree leaf

// Keeps every tail piece on an 8-byte boundary, which the double arrays need whatever text
// precedes them: 12 gives 16, 7 gives 8 and 0 stays 0. n must not be negative.
int64_t round8(int64_t n) { return (n + 7) / 8 * 8; }

bool is_kind(int32_t kind, std::initializer_list<int32_t> kinds) {
  for (int32_t k : kinds)
    if (k == kind) return true;
  return false;
}

// The formatted width of a variable's levels.
int level_width(KelVariableSet *set, int32_t v, void **table, int32_t *levels, int32_t *width) {
  // A negative code is a failure. A positive one, or a null table, means the variable has no
  // levels and is no error: the caller gets a null table and a count of 0.
  int rc = kel647(set, v, table);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || *table == nullptr) {
    // No level table: the variable's own formatted width.
    *table = nullptr;
    *levels = 0;
    if (width == nullptr) return 0;
    // The width is asked for again with 4 in place of 0 when the first answer is below 1. The
    // comma-free chain leaves rc at the code of whichever call ran last.
    if ((rc = kel655(set, v, 0, nullptr, width, nullptr)) == 0 && *width < 1) rc = kel655(set, v, 4, nullptr, width, nullptr);
    return rc != 0 ? DSUP_TRACE(rc) : 0;
  }
  auto *t = static_cast<KelLevelTable *>(*table);
  if ((rc = kel619(t, levels, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  if (width == nullptr) return 0;
  // The longest formatted text; a table without them gives its longest key.
  int32_t key = 0;
  // A return of 1 is an answer and not a failure: the table has no formatted texts, so the longest
  // key, fetched in the same call, stands in for the width.
  rc = kel619(t, nullptr, nullptr, width, &key);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1) *width = key;
  return 0;
}

// Lays out the context's fixed part and tail; gives the byte count.
int layout(KelContext *ctx, KelScoreContext *s, int64_t *bytes) {
  // Runs twice for one context: kel862 calls it on a probe to learn the size, kel874 on the real
  // block. It must therefore write nothing beyond the fixed part and only record where the pieces
  // will lie. Both runs have to see the same model, tree and variable settings, or the second
  // count will not match the memory obtained from the first.
  std::memset(s, 0, sizeof *s);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
  KelVariableSet *set = ctx->variable_set;
  const bool interval = kel_score_interval_target(ctx);
  if (!interval) {
    int32_t t = -1;
    // A class target is mandatory here: a positive return, meaning no such variable, fails the
    // layout as well. An interval target skips the whole block and leaves level_count,
    // target_width and target_raw_length at 0.
    if ((rc = kel653(set, 13, &t)) != 0) return DSUP_TRACE(rc);
    int32_t raw = 0, width = 0;
    if ((rc = kel655(set, t, 0, &raw, &width, nullptr)) != 0) return DSUP_TRACE(rc);
    if (width < 1 && (rc = kel655(set, t, 4, &raw, &width, nullptr)) != 0) return DSUP_TRACE(rc);
    int32_t L = 0;
    void *table = nullptr;
    if ((rc = level_width(set, t, &table, &L, nullptr)) != 0) return rc;
    s->level_count = L;
    s->target_width = width;
    // A raw length of 0 marks a numeric target, whose raw value takes the 8 bytes of a double. So
    // exactly one of the two target flags is set for a class target, and neither for an interval
    // one.
    if (raw != 0) {
      s->flags |= KEL_SC_CHARACTER_TARGET;
      s->target_raw_length = raw;
    } else {
      s->flags |= KEL_SC_NUMERIC_TARGET;
      s->target_raw_length = 8;
    }
  }
  // Without decision bits decision_width and decision_count stay 0, which later keeps the decision
  // kinds at no values.
  const bool decisions = (g->flag_word1 & KEL_F1_DECISION_BITS) != 0;
  if (decisions) {
    int32_t d = -1, levels = 0, width = 0;
    void *table = nullptr;
    if ((rc = kel653(set, 1, &d)) != 0) return DSUP_TRACE(rc);
    if ((rc = level_width(set, d, &table, &levels, &width)) != 0) return rc;
    s->decision_width = width;
    s->decision_count = g->decision_alternatives;
  }
  const int32_t kind = g->model_kind;
  // The two validation flags exclude each other and leaf validation wins. The difference matters
  // below: both add the per-level validation array, but the validated decision values are laid out
  // for the validation run alone.
  if (kind == KEL_KIND_OPTION_TREE || kind == KEL_KIND_TREE) {
    if (g->flag_word3 & kLeafValidation) s->flags |= KEL_SC_LEAF_VALIDATION;
    else if (ctx->model_flags & kValidationStats) s->flags |= KEL_SC_VALIDATION_RUN;
  }
  s->current_pair = kNone;
  s->node_model_type = g->node_model_kind;
  s->node_count = v->node_count;
  // Copied to 64 bits so that the products with the level, decision and node counts are formed in
  // 64 bits.
  const int64_t L = s->level_count, G = s->decision_count, N = s->node_count;
  const int64_t W = round8(s->target_width), R = round8(s->target_raw_length), D = round8(s->decision_width);
  const bool validation = (s->flags & (KEL_SC_LEAF_VALIDATION | KEL_SC_VALIDATION_RUN)) != 0;
  // Offsets count from the start of the context, so the first piece begins at its size and no
  // piece can have offset 0. A zero in tail thus means the piece was not laid out, which kel875
  // relies on for the validated decision values.
  int64_t at = static_cast<int64_t>(sizeof(KelScoreContext));
  auto piece = [&](int32_t p, int64_t n) {
    // Pieces lie in call order. With W = 16, R = 8 and three levels, the two texts take 32 bytes,
    // the raw value 8, and each level array 24.
    s->tail[p] = static_cast<uint64_t>(at);
    at += round8(n);
  };
  if (!interval) {
    piece(KEL_ST_FROM_TEXT, W);
    piece(KEL_ST_INTO_TEXT, W);
    piece(KEL_ST_RAW_INTO, R);
    piece(KEL_ST_POSTERIORS, 8 * L);
    piece(KEL_ST_RAW_PROPORTIONS, 8 * L);
    if (validation) piece(KEL_ST_VALIDATION, 8 * L);
    piece(KEL_ST_RESIDUALS, 8 * L);
    if (kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST) {
      // Two blocks of one double per level, or three with validation: three levels give 6 or 9
      // accumulators.
      s->accumulator_count = static_cast<int32_t>((validation ? 3 : 2) * L);
      piece(KEL_ST_VOTED_TEXT, W);
      piece(KEL_ST_ACCUMULATOR, 8 * s->accumulator_count);
      piece(KEL_ST_VOTES, 8 * L);
    }
  }
  if (decisions) {
    piece(KEL_ST_DECISION_TEXT, D);
    piece(KEL_ST_DECISION_VALUES, 8 * G);
    if (s->flags & KEL_SC_VALIDATION_RUN) piece(KEL_ST_VALID_DECISION_VALUES, 8 * G);
  }
  if (N > 0) {
    // Both node arrays are indexed by slot, the traversal number less 1. The map holds 4-byte ids,
    // so an odd node count leaves 4 bytes of padding after it.
    piece(KEL_ST_NODE_DUMMIES, 8 * N);
    piece(KEL_ST_NODE_MAP, 4 * N);
  }
  // Values per kind.
  int32_t *n = s->values_per_kind;
  // How many values each kind contributes to a request; whatever is not set here stays 0 from the
  // memset. kel875 overwrites some of these counts later, so they are the starting state and not
  // constants.
  n[KEL_SK_NODE_LEAF] = n[KEL_SK_INPUTS] = 2;
  for (int32_t k : {0, 1, 2, 3, 6, 7, 16, 18, 23}) n[k] = 1;
  if (g->flag_word3 & kRevenue) n[KEL_SK_INVESTMENT] = n[KEL_SK_ROI] = 1;
  // L == 0 covers the interval target, which has no level array to hold more than one prediction.
  if (kind == KEL_KIND_BOOST || kind == KEL_KIND_GATM || L == 0) s->flags |= KEL_SC_ONE_PREDICTION;
  const int32_t l32 = s->level_count;
  if (validation) {
    // Validation doubles the counts: 2 becomes 4 for a class target, 1 becomes 2 for an interval
    // one, whose prediction doubles too.
    n[KEL_SK_COUNTS] = 4;
    if (l32 > 0) {
      for (int32_t k : {15, 17, 22, 30}) n[k] = l32;
    } else {
      n[KEL_SK_COUNTS] = n[KEL_SK_PREDICTED] = n[KEL_SK_RASE] = 2;
    }
  } else if (l32 == 0) {
    n[KEL_SK_COUNTS] = n[KEL_SK_RASE] = 1;
  } else {
    n[KEL_SK_COUNTS] = 2;
    for (int32_t k : {15, 17, 30}) n[k] = l32;
  }
  // A target width of 0, as with an interval target, leaves the target text kinds without values.
  if (s->target_width > 0)
    for (int32_t k : {8, 11, 21, 26, 29}) n[k] = 1;
  if (s->decision_width > 0) {
    n[KEL_SK_DECISION] = n[KEL_SK_DCODE] = 1;
    n[KEL_SK_DECISION_VALUES] = n[KEL_SK_VALID_DECISION_VALUES] = s->decision_count;
  }
  *bytes = at;
  return 0;
}

// Slot of a node (its traversal number - 1) and the last slot of its subtree.
int node_slots(KelContext *ctx, int32_t id, int32_t slots, int32_t *slot, int32_t *last, KelNgen **out) {
  void *cap = nullptr;
  // Relies on walk_number and walk_last fitting the current tree. Numbers 3 and 6 give slot 2 and
  // last 5; a node whose walk_last does not exceed its own number covers just its own slot.
  int rc = kel183(ctx->tree, id, &cap);
  if (rc != 0) return DSUP_TRACE(rc);
  KelNgen *x = nullptr;
  if ((rc = kel160(static_cast<KelNode *>(cap), &x)) != 0) return DSUP_TRACE(rc);
  *slot = x->walk_number - 1;
  *last = (x->walk_last > x->walk_number ? x->walk_last : x->walk_number) - 1;
  // Guards the caller's arrays, which hold the given number of slots: a tree with more nodes than
  // the map was sized for is refused instead of written past the end.
  if (*slot < 0 || *slot >= slots || *last >= slots) return DSUP_RAISE(388);
  if (out != nullptr) *out = x;
  return 0;
}

// Group records of a grouping model, one per used variable of the model-variable map in its list
// order: the input, the leaf count of its plant and the running offset of its first group dummy.
// None without a map.
int group_records(KelContext *ctx, KelScoreContext *s) {
  // Called by kel875 after the dummy flag is set, since that flag decides whether the dummy array
  // is built. The records live outside the context block and belong to it until kel86e frees them.
  void *found = nullptr;
  int rc = kel196(ctx->tree, kModelVariableMap, &found);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || found == nullptr) {
    // Drops the records of an earlier request, so group_count is 0 and kel875 lists no group
    // kinds.
    kel86e(s);
    return 0;
  }
  auto *map = static_cast<KelModelVariableMap *>(found);
  int32_t used = 0;
  if ((rc = kelv04(map, nullptr, nullptr, nullptr, &used)) != 0) return DSUP_TRACE(rc);
  if (used <= 0) return DSUP_RAISE(388);
  // The array only grows and is reused when large enough. Pointer and both counts are reset before
  // the allocation, so a failed one leaves an empty state and no dangling pointer.
  if (s->group_capacity < used) {
    dsup_free(s->groups);
    s->groups = nullptr;
    s->group_capacity = s->group_count = 0;
    const int64_t bytes = static_cast<int64_t>(kel731(sizeof(KelScoreGroup) * static_cast<uint64_t>(used)));
    if ((s->groups = static_cast<KelScoreGroup *>(dsup_alloc(bytes))) == nullptr) return DSUP_NOMEM(bytes);
    s->group_capacity = used;
  }
  std::memset(s->groups, 0, sizeof(KelScoreGroup) * static_cast<size_t>(s->group_capacity));
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  // The loop switches the current plant to count its leaves, so the starting one is remembered and
  // put back afterwards.
  const int32_t start = g->current_plant;
  int32_t count = 0, total = 0;
  for (int32_t i = 0; count < used;) {
    int32_t next = 0, plant = 0;
    uint8_t flags = 0;
    // Returns the entry after i, with 0 asking for the first. A positive code is the end of the
    // list, turned into success, so count may end below used.
    rc = kelv07(map, i, &next, &plant, &flags);
    if (rc < 0) break;
    if (rc != 0) {
      rc = 0;
      break;
    }
    i = next;
    // Bit 0x1 marks an entry in use; others are passed over without taking a record, though i has
    // already moved on.
    if (!(flags & 0x1)) continue;
    int32_t leaves = 0;
    if ((rc = kel559(ctx, plant)) != 0 || (rc = kel962(ctx, nullptr, &leaves)) != 0) break;
    KelScoreGroup &r = s->groups[count++];
    r.input = next;
    // offset is the sum of the leaf counts before this record: plants with 3, 4 and 2 leaves get
    // offsets 0, 3 and 7, and total ends at 9, the length of the dummy array.
    r.groups = leaves;
    r.offset = total;
    total += leaves;
  }
  // Reached from every exit of the loop, failures included, so the caller's plant is restored even
  // then. The loop's own error is reported ahead of one from restoring.
  const int back = kel559(ctx, start);
  if (rc != 0) return DSUP_TRACE(rc);
  if (back != 0) return DSUP_TRACE(back);
  s->group_count = count;
  if (s->flags & KEL_SC_DUMMIES) {
    if (total <= 0) return DSUP_RAISE(388);
    // Rebuilt at each such request because total may differ. The count goes to 0 first, so a
    // failed allocation leaves a null pointer with a count of 0.
    dsup_free(s->group_dummies);
    s->group_dummy_count = 0;
    const int64_t bytes = 8 * static_cast<int64_t>(total);
    if ((s->group_dummies = static_cast<double *>(dsup_alloc(bytes))) == nullptr) return DSUP_NOMEM(bytes);
    for (int32_t k = 0; k < total; ++k) s->group_dummies[k] = 0;
    s->group_dummy_count = total;
  }
  return 0;
}
}  // namespace

// A missing tgen or a failed kel550 falls back to the ordinary bit and raises nothing here. With
// 0x1000 set and 0x2000000 clear, a boosted model answers false and other kinds true.
bool kel_score_interval_target(KelContext *ctx) {
  KelTgen *g = nullptr;
  // A boosted or gatm model grows its trees on a pseudo target: its own target decides.
  const bool boosted = ctx->tgen != nullptr && kel550(ctx->tgen, &g) == 0 &&
                       (g->model_kind == KEL_KIND_BOOST || g->model_kind == KEL_KIND_GATM);
  return (ctx->model_flags & (boosted ? kOwnIntervalTarget : kIntervalTarget)) != 0;
}

// Looks for the tag that kel874 stamps into the header, so a block has to go through kel874 before
// the accessors can take it.
KelScoreContext *kel_score_get_ptr(const void *p) {
  return static_cast<KelScoreContext *>(kel_capsule_get_ptr(p, KEL_SCORE_TAG, DSUP_MODULE, __LINE__));
}

// Sizes the block by laying out a throwaway probe; the context's own score block, if there is one,
// is not touched.
int kel862(KelContext *ctx, int64_t *bytes) {
  KelScoreContext probe;
  int rc = layout(ctx, &probe, bytes);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Sets up a block of at least the bytes kel862 gave for the same context. It does not free groups
// of earlier use: the fixed part is cleared outright, so kel86e must come before a block is set up
// again.
int kel874(KelContext *ctx, void *block) {
  auto *s = static_cast<KelScoreContext *>(block);
  int64_t bytes = 0;
  int rc = layout(ctx, s, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  // Clears the tail alone, as layout has already zeroed the fixed part and then filled it in.
  std::memset(reinterpret_cast<char *>(s) + sizeof *s, 0, static_cast<size_t>(bytes - static_cast<int64_t>(sizeof *s)));
  s->header.type_tag = KEL_SCORE_TAG;
  s->header.byte_length = static_cast<uint64_t>(bytes);
  const double missing = dsup_missing();
  for (double &v : s->values) v = missing;
  // The one value that starts at 0 and not at missing.
  s->values[KEL_SV_VALIDATED] = 0;
  s->decision_code = s->into_code = missing;
  // Text fields are blank-padded and carry no terminating zero, which is why kel868 copies by
  // width.
  std::memset(s->warnings, ' ', sizeof s->warnings);
  std::memset(s->importance_names, ' ', sizeof s->importance_names);
  for (int32_t k = 0; k < KEL_SCORE_KINDS; ++k) s->enabled[k] = kNone;
  if (s->node_count > 0) {
    double *d = kel_score_piece<double>(s, KEL_ST_NODE_DUMMIES);
    int32_t *m = kel_score_piece<int32_t>(s, KEL_ST_NODE_MAP);
    for (int32_t i = 0; i < s->node_count; ++i) {
      d[i] = missing;
      m[i] = kNone;
    }
  }
  KelVariableSet *set = ctx->variable_set;
  int32_t v = -1;
  // In these lookups a positive code means the variable is absent and is stored as -1; a negative
  // one ends the setup.
  rc = kel653(set, 1, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  s->decision_variable = rc == 0 ? v : -1;
  // An absent target gets this far for an interval model alone, since layout has already failed
  // without a class target.
  rc = kel653(set, 13, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  s->target_variable = rc == 0 ? v : -1;
  rc = kel653(set, 4, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  s->weight_variable = rc == 0 ? v : -1;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  const int32_t kind = g->model_kind;
  // A model of several plants gets a flag and no class target, as does a single-tree kind once
  // plant_count exceeds 1. Boosting gets neither the flag nor the pointer.
  if (kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST || (kind == KEL_KIND_TREE && g->plant_count > 1)) {
    s->flags |= KEL_SC_PLANTS;
  } else if (kind != KEL_KIND_BOOST) {
    void *ct = nullptr;
    rc = kel196(ctx->tree, KEL_SLOT_TARGET, &ct);
    if (rc < 0) return DSUP_TRACE(rc);
    // Borrowed from the tree's slot, and null when the slot is empty.
    s->class_target = rc == 0 ? ct : nullptr;
  }
  s->descriptor_plant = kNone;
  if (kind == KEL_KIND_BAGGING || kind == KEL_KIND_BOOST || kind == KEL_KIND_FOREST) {
    int32_t trees = 0, nodes = 0, leaves = 0;
    if ((rc = KelTgenGetNInModel(ctx, &trees, &nodes, &leaves)) < 0) return DSUP_TRACE(rc);
    // As many leaves as nodes means that no tree has split: five single-node trees give 5 nodes
    // and 5 leaves, while one two-way split already gives 3 and 2.
    if (trees <= 0 || nodes <= leaves) s->flags |= KEL_SC_NO_MODEL;
  }
  return 0;
}

// Frees what group_records allocated and leaves the context block itself alone. Pointers and
// counts are cleared together, so kel86h refuses every group afterwards and the next group_records
// allocates afresh.
int kel86e(KelScoreContext *p) {
  KEL_SCORE_GET(s, p);
  dsup_free(s->groups);
  dsup_free(s->group_dummies);
  s->groups = nullptr;
  s->group_dummies = nullptr;
  s->group_count = s->group_capacity = s->group_dummy_count = 0;
  return 0;
}

// Fills map, which must hold the given number of entries, so that map[slot] is the node's id for a
// marked node and negative otherwise. With a list it marks those nodes and their ancestors;
// without one it marks the whole tree as pruned.
int kel865(KelContext *ctx, int32_t list_count, const int32_t *list, int32_t slots, int32_t *map) {
  for (int32_t i = 0; i < slots; ++i) map[i] = kNone;
  int rc = kel561(ctx->tree);
  if (rc != 0) return DSUP_TRACE(rc);
  if (list_count > 0 && list != nullptr) {
    for (int32_t j = 0; j < list_count; ++j) {
      // Climbs from the listed node to the root; ids below 1 are passed over.
      for (int32_t id = list[j]; id >= 1;) {
        int32_t slot = 0, last = 0;
        KelNgen *x = nullptr;
        if ((rc = node_slots(ctx, id, slots, &slot, &last, &x)) != 0) return rc;
        // A marked node was reached by an earlier climb that went on to the root, so its ancestors
        // are marked too. Duplicates in the list end here at once.
        if (map[slot] != kNone) break;
        map[slot] = id;
        id = x->parent_id;
      }
    }
    return 0;
  }
  int32_t id = 0;
  for (;;) {
    KelNode *node = nullptr;
    // Starts from id 0, and an id of 0 coming back ends the walk. Pre-order matters: a pruned node
    // must be met before its descendants so that their slots are already blocked.
    if ((rc = kel540(ctx->tree, id, KEL_WALK_PRE, KEL_WALK_ALL, &id, &node, nullptr)) != 0) return DSUP_TRACE(rc);
    if (id == 0) return 0;
    KelNgen *x = nullptr;
    if ((rc = kel160(node, &x)) != 0) return DSUP_TRACE(rc);
    // A ghost node leaves its slot at kNone, but the walk still goes on to the nodes after it.
    if (x->ngen_flags & KEL_NGEN_GHOST) continue;
    int32_t slot = 0, last = 0;
    if ((rc = node_slots(ctx, id, slots, &slot, &last, nullptr)) != 0) return rc;
    if (map[slot] == kRemovedBelow) continue;
    map[slot] = id;
    // A pruned node counts as a leaf: it keeps its own slot, and the slots after it through the
    // end of its subtree are blocked.
    if ((x->ngen_flags & KEL_NGEN_PRUNED) && x->child_count > 0)
      for (int32_t i = slot + 1; i <= last; ++i) map[i] = kRemovedBelow;
  }
}

// Packs the ids of kel865 to the front in traversal order. Listing 4 and 6 under node 3 gives 1,
// 3, 4, 6 and then -1 to the end, with kept at 4.
int kel864(KelContext *ctx, int32_t list_count, const int32_t *list, int32_t slots, int32_t *map, int32_t *kept) {
  int rc = kel865(ctx, list_count, list, slots, map);
  if (rc != 0) return rc;
  // Packing in place loses nothing, because k never runs ahead of i.
  int32_t k = 0;
  for (int32_t i = 0; i < slots; ++i)
    if (map[i] > 0) map[k++] = map[i];
  for (int32_t i = k; i < slots; ++i) map[i] = -1;
  if (kept != nullptr) *kept = k;
  return 0;
}

// Turns a request into the ordered list of enabled kinds and sets the value count of those that
// vary by request. kel874 must have run first. The order of the add calls is the order in which
// the kinds are listed, so moving one changes the result.
int kel875(KelContext *ctx, int32_t leaf_count, const int32_t *leaves, int32_t data_role, int node_ids,
           int predictions, int counts, int dummies, int decisions, int warnings, int validation_counts,
           int code_mode, int pairs) {
  KEL_SCORE_GET(s, ctx->score_context);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t kind = g->model_kind;
  const bool interval = kel_score_interval_target(ctx);
  const bool batch = (ctx->run_flags & KEL_RUN_BATCH) != 0;
  const bool r1 = data_role == 1;
  const bool have_decisions = (g->flag_word1 & KEL_F1_DECISION_BITS) != 0;
  const bool loss = (g->flag_word1 & kLossMatrix) != 0;
  const bool revenue = (g->flag_word3 & kRevenue) != 0;
  const bool votes = kind == KEL_KIND_BAGGING || kind == KEL_KIND_FOREST;
  const int32_t L = s->level_count;
  int32_t *n = s->values_per_kind;
  s->data_role = data_role;
  s->flags &= ~KEL_SC_KEPT;
  if (kind == KEL_KIND_OPTION_TREE || kind == KEL_KIND_OPTION_VARIANT) node_ids = 0;
  // Code mode overrides the request: counts and the pair flag are forced on and the other outputs
  // off. Because pairs is cleared too, the flag is set while the inputs kind is not listed.
  if (code_mode) {
    s->flags |= KEL_SC_PAIRS | KEL_SC_COUNTS;
    s->flags &= ~KEL_SC_PREDICTIONS;
    counts = 1;
    node_ids = predictions = dummies = decisions = warnings = pairs = 0;
  } else {
    s->flags = predictions ? s->flags | KEL_SC_PREDICTIONS : s->flags & ~KEL_SC_PREDICTIONS;
    s->flags = counts ? s->flags | KEL_SC_COUNTS : s->flags & ~KEL_SC_COUNTS;
  }
  const bool keep_dummies = dummies && is_kind(kind, {3, 4, 5, 7, 9});
  if (keep_dummies) s->flags |= KEL_SC_DUMMIES;
  else s->flags &= ~(KEL_SC_DUMMIES | KEL_SC_KEPT);
  s->flags = decisions ? s->flags | KEL_SC_DECISIONS : s->flags & ~KEL_SC_DECISIONS;
  if (!code_mode) s->flags = pairs ? s->flags | KEL_SC_PAIRS : s->flags & ~KEL_SC_PAIRS;
  s->flags &= ~KEL_SC_VALIDATION_COUNTS;
  // These counts are written anew at each request, since the previous one may have chosen the
  // other form.
  if (s->flags & KEL_SC_LEAF_VALIDATION) {
    if (validation_counts) {
      n[KEL_SK_COUNTS] = 4;
      if (L > 0) {
        for (int32_t k : {15, 17, 22, 30}) n[k] = L;
      } else {
        n[KEL_SK_COUNTS] = n[KEL_SK_PREDICTED] = n[KEL_SK_RASE] = 2;
      }
      s->flags |= KEL_SC_VALIDATION_COUNTS;
    } else {
      n[KEL_SK_COUNTS] = 2;
      if (L > 0) {
        for (int32_t k : {15, 17, 30}) n[k] = L;
      } else {
        n[KEL_SK_COUNTS] = n[KEL_SK_RASE] = 1;
      }
    }
  }
  // Built locally and copied to the context near the end, so an error on the way leaves the old
  // list in place.
  int32_t list[KEL_SCORE_KINDS];
  int32_t count = 0;
  auto add = [&](int32_t k) {
    if (count < KEL_SCORE_KINDS) list[count++] = k;
  };
  if (node_ids) add(KEL_SK_NODE_LEAF);
  if (counts) {
    add(KEL_SK_COUNTS);
    if (interval) add(KEL_SK_RASE);
    else if (batch && (s->flags & 0x820)) add(KEL_SK_VALIDATION);
  }
  if (counts || predictions) {
    add(interval ? KEL_SK_PREDICTED : KEL_SK_POSTERIORS);
    if (votes) add(KEL_SK_VOTES);
    if (!batch && (s->flags & 0x4820)) add(KEL_SK_VALIDATION);
  }
  if (predictions) {
    if (interval) {
      // With data role 1 the kinds that compare with the observed target are left out, here as in
      // the decision branches below.
      if (!r1) add(KEL_SK_RESIDUAL);
    } else {
      add(KEL_SK_INTO);
      if (votes) add(KEL_SK_VOTED);
      add(KEL_SK_UNNORMALIZED);
      if (!r1) {
        add(KEL_SK_FROM);
        add(KEL_SK_RESIDUALS);
      }
    }
  }
  if (warnings) add(KEL_SK_WARN);
  if (decisions) {
    add(KEL_SK_DECISION);
    if (loss) {
      add(KEL_SK_EXPECTED_LOSS);
      if (!r1) {
        add(KEL_SK_BEST_LOSS);
        add(KEL_SK_COMPUTED_LOSS);
      }
    } else if (have_decisions) {
      add(KEL_SK_EXPECTED_PROFIT);
      if (revenue) add(KEL_SK_INVESTMENT);
      if (!r1) {
        add(KEL_SK_BEST_PROFIT);
        add(KEL_SK_COMPUTED_PROFIT);
        if (revenue) add(KEL_SK_ROI);
      }
    }
  }
  if (code_mode) {
    if (!interval) add(KEL_SK_ICODE);
    if (have_decisions) {
      add(KEL_SK_DCODE);
      add(KEL_SK_DECISION_VALUES);
      // A zero offset means layout made no such piece, so there would be nothing to read.
      if ((s->flags & KEL_SC_VALIDATION_RUN) && s->tail[KEL_ST_VALID_DECISION_VALUES] != 0)
        add(KEL_SK_VALID_DECISION_VALUES);
      add(loss ? KEL_SK_EXPECTED_LOSS : KEL_SK_EXPECTED_PROFIT);
    }
  } else if (kind == KEL_KIND_GROUPING_FOREST || kind == KEL_KIND_WOE_GROUPING) {
    // The grouping kinds take this branch even when dummies are asked for; their dummies come per
    // group and not per node.
    if ((rc = group_records(ctx, s)) != 0) return DSUP_TRACE(rc);
    if (s->group_count > 0) {
      n[KEL_SK_GROUP] = s->group_count;
      add(KEL_SK_GROUP);
      if (kind == KEL_KIND_WOE_GROUPING) {
        n[KEL_SK_WOE] = s->group_count;
        add(KEL_SK_WOE);
      }
      if (s->group_dummy_count > 0) {
        n[KEL_SK_GROUP_DUMMY] = s->group_dummy_count;
        add(KEL_SK_GROUP_DUMMY);
      }
    }
  } else if (keep_dummies && s->node_count > 0) {
    int32_t *map = kel_score_piece<int32_t>(s, KEL_ST_NODE_MAP);
    const int32_t N = s->node_count;
    if ((rc = kel865(ctx, leaf_count, leaves, N, map)) != 0) return DSUP_TRACE(rc);
    // Also ends the climbs below, which stop at a negative slot.
    map[0] = -1;  // the root is no leaf of its own
    // Keep only the lowest listed nodes: a kept node's ancestors go.
    for (int32_t i = 0; i < N; ++i) {
      if (map[i] <= 0) continue;
      int32_t slot = 0, last = 0;
      KelNgen *x = nullptr;
      // A node with a marked slot in the rest of its subtree is not lowest and is skipped; a
      // descendant's climb removes it. In a tree 1(2, 3(4, 5, 6)), node 4 is kept and clears 3,
      // the climbs from 5 and 6 stop there, and the kept nodes are 2, 4, 5 and 6.
      if ((rc = node_slots(ctx, map[i], N, &slot, &last, &x)) != 0) return DSUP_TRACE(rc);
      bool below = false;
      for (int32_t j = i + 1; j <= last && !below; ++j) below = map[j] > 0;
      if (below) continue;
      for (int32_t id = x->parent_id; id >= 1;) {
        KelNgen *a = nullptr;
        if ((rc = node_slots(ctx, id, N, &slot, &last, &a)) != 0) return DSUP_TRACE(rc);
        // A negative slot was cleared by an earlier climb, which went on upwards, or is the
        // root's.
        if (map[slot] < 0) break;
        map[slot] = -1;
        id = a->parent_id;
      }
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < N; ++i) kept += map[i] > 0 ? 1 : 0;
    // The kind is listed even when nothing is kept, as with a lone root; it then adds 0 values.
    n[KEL_SK_LEAF_DUMMY] = kept;
    add(KEL_SK_LEAF_DUMMY);
  }
  if (pairs) {
    n[KEL_SK_INPUTS] = s->pair_second != nullptr ? 2 : 1;
    add(KEL_SK_INPUTS);
  }
  s->enabled_count = count;
  // Fills the rest with kNone, so entries of a longer earlier list do not linger.
  for (int32_t k = 0; k < KEL_SCORE_KINDS; ++k) s->enabled[k] = k < count ? list[k] : kNone;
  KelVariableSet *set = ctx->variable_set;
  // A variable without a level table (1) leaves its table null.
  s->decision_levels = s->target_levels = nullptr;
  if (s->decision_variable >= 0 && (rc = kel647(set, s->decision_variable, &s->decision_levels)) < 0)
    return DSUP_TRACE(rc);
  if (!interval && s->target_variable >= 0 && (rc = kel647(set, s->target_variable, &s->target_levels)) < 0)
    return DSUP_TRACE(rc);
  // Set last, after the list and both level tables are in place.
  s->flags |= KEL_SC_LISTED;
  int32_t w = -1;
  if (kel653(set, 4, &w) == 0) s->flags |= KEL_SC_WEIGHTED;
  return 0;
}

// Describes one kind; each output pointer may be null. The value count is the current one, so it
// can change with the next kel875. A width of 0 means that the kind is not text, or that its text
// has no length here, as with the raw value of a numeric target.
int kel870(KelScoreContext *p, int32_t kind, int32_t *values, int32_t *width, int32_t *second, int32_t *needs_target) {
  KEL_SCORE_GET(s, p);
  if (kind < 0 || kind >= KEL_SCORE_KINDS) return DSUP_RAISE(323);
  int32_t w = 0;
  if (kind == KEL_SK_DECISION) w = s->decision_width;
  else if (is_kind(kind, {8, 11, 29})) w = s->target_width;
  else if (kind == KEL_SK_UNNORMALIZED && (s->flags & KEL_SC_CHARACTER_TARGET)) w = s->target_raw_length;
  else if (kind == KEL_SK_WARN) w = 4;
  else if (kind == KEL_SK_INPUTS) w = 32;
  if (values != nullptr) *values = s->values_per_kind[kind];
  if (width != nullptr) *width = w;
  if (second != nullptr) *second = is_kind(kind, {8, 17, 18, 23, 31}) ? 0 : 1;
  if (needs_target != nullptr) *needs_target = is_kind(kind, {0, 1, 2, 3, 8, 17, 18, 20}) ? 1 : 0;
  return 0;
}

// Sums the value counts over the enabled kinds. A class target of three levels with the list 14,
// 13, 15, 11, 21, 8, 17, 23 gives 2 + 2 + 3 + 1 + 1 + 1 + 3 + 1 = 14. The two arrays are handed
// out as pointers into the context, so a later kel875 changes what they show.
int kel871(KelScoreContext *p, int32_t *enabled_count, int32_t *total, int32_t **enabled, int32_t **values_per_kind) {
  KEL_SCORE_GET(s, p);
  int32_t t = 0;
  for (int32_t k = 0; k < s->enabled_count; ++k) t += s->values_per_kind[s->enabled[k]];
  if (enabled_count != nullptr) *enabled_count = s->enabled_count;
  if (total != nullptr) *total = t;
  if (enabled != nullptr) *enabled = s->enabled;
  if (values_per_kind != nullptr) *values_per_kind = s->values_per_kind;
  return 0;
}

// Copies a text kind into a blank-padded buffer without a terminating zero. The length is the
// number of bytes copied, trailing blanks of the field included: a 12-wide field gives 12 for a
// buffer of 20 and 3 for one of 3.
int kel868(KelScoreContext *p, int32_t kind, int32_t index, int32_t width, char *buffer, int32_t *length) {
  KEL_SCORE_GET(s, p);
  // Done before the kind is checked, so the buffer is blank even when the kind is refused.
  if (width > 0) std::memset(buffer, ' ', static_cast<size_t>(width));
  const char *text = nullptr;
  int32_t w = 0;
  switch (kind) {
    case KEL_SK_DECISION: text = kel_score_piece<char>(s, KEL_ST_DECISION_TEXT); w = s->decision_width; break;
    case KEL_SK_FROM: text = kel_score_piece<char>(s, KEL_ST_FROM_TEXT); w = s->target_width; break;
    case KEL_SK_INTO: text = kel_score_piece<char>(s, KEL_ST_INTO_TEXT); w = s->target_width; break;
    case KEL_SK_VOTED: text = kel_score_piece<char>(s, KEL_ST_VOTED_TEXT); w = s->target_width; break;
    case KEL_SK_WARN: text = s->warnings; w = 4; break;
    // index matters for this kind alone: 2 picks the second name, anything else the first.
    case KEL_SK_INPUTS: text = s->importance_names[index == 2 ? 1 : 0]; w = 32; break;
    case KEL_SK_UNNORMALIZED: text = kel_score_piece<char>(s, KEL_ST_RAW_INTO); w = s->target_raw_length; break;
    default: return DSUP_RAISE(323);
  }
  if (text == nullptr) w = 0;
  // The smaller of field and buffer, with a negative width counted as 0 so that memcpy never gets
  // a negative size.
  const int32_t n = w < width ? w : (width > 0 ? width : 0);
  if (n > 0) std::memcpy(buffer, text, static_cast<size_t>(n));
  if (length != nullptr) *length = n;
  return 0;
}

int kel869(KelContext *, int32_t, int32_t width, char *buffer, int32_t *length) {
  // Refused before the buffer is touched, as the length of 1 reported below needs at least one
  // blank.
  if (width < 1) return DSUP_RAISE(379);
  std::memset(buffer, ' ', static_cast<size_t>(width));
  if (length != nullptr) *length = 1;
  return 0;
}

int kel86h(KelScoreContext *p, int32_t group, int32_t *input, int32_t *groups, int32_t *offset) {
  KEL_SCORE_GET(s, p);
  // Groups are numbered from 1. Without records group_count is 0 and every number is refused.
  if (group < 1 || group > s->group_count) return DSUP_RAISE(323);
  const KelScoreGroup &g = s->groups[group - 1];
  if (input != nullptr) *input = g.input;
  if (groups != nullptr) *groups = g.groups;
  if (offset != nullptr) *offset = g.offset;
  return 0;
}
