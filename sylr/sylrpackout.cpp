// Trees handed to the client in chunks of saved-model rows.  A hand-over is a sequence of units
// (a record group, a node with its rules, a candidate rule); each chunk is counted first with the
// writer muted, then the four out-arrays are made with exactly that many elements and the same
// units are written a second time into them.  A chunk ends after the unit that takes it over 1024
// rows; a later unit that would take it over is held over for the next chunk.
#define DSUP_MODULE "sylvageb"
#include <cstdint>
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/assess/kelv2p.h"
#include "kel/rules/kelmemr.h"
#include "kel/store/kelsavei.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvplt.h"
#include "syl/front/sylfront.h"
#include "sylr/sylr.h"

namespace {

VekPool *proc_pool() { return v_global_gcb_anchor->proc_pool; }

constexpr uint16_t kPackTag = 43781;
constexpr int32_t kChunkRows = 1024;
constexpr double kMissingOut = -29999.0;
constexpr uint64_t kModelConformed = 0x2;
constexpr uint64_t kModelIntervalAnalysis = 0x2000000;
constexpr uint32_t kTrovSequencePresent = 0x40;

// Steps of a hand-over.
enum : int32_t {
  kStepHead = 1,      // VERSION and VARIABLES
  kStepDecision = 2,  // DECISION, when the model has decisions of its own
  kStepTreatment = 3,
  kStepParameters = 4,
  kStepAnalysis = 5,
  kStepCoefficients = 7,
  kStepPlants = 8,
  kStepImportance = 9,
  kStepNodes = 10,
  kStepSequence = 11,
  kStepEnd = 12,
  kStepCandidates = 13,
  kStepValid = 16,     // validation statistics of the nodes after a given one
  kStepNodesEnd = 17,
  kStepVariables = 18,  // the values of the variables with a level table
  kStepBins = 20,      // a variable's values with its category-to-bin table
  // The groups of the whole model that only some kinds have, where the whole save writes them.
  kStepPlr = 21,          // a penalised regression's store and importance (it has no nodes)
  kStepBoostParams = 22,  // a boosted model's parameters
  kStepCv = 23,           // the cross-validation group of a single tree
  kStepGbmFit = 24,       // a boosted model's iteration fit
};
constexpr int32_t kSeqWhole[] = {kStepHead,       kStepDecision,  kStepTreatment,  kStepParameters, kStepAnalysis,
                                 kStepCoefficients, kStepPlr,     kStepPlants,     kStepBoostParams,
                                 kStepImportance, kStepNodes,     kStepCv,         kStepGbmFit,
                                 kStepSequence,   kStepEnd,       0};
constexpr uint32_t kF5CrossValidation = 0x4;         // KelTgen::flag_word5
constexpr uint32_t kF3CvTreesAsPlants = 0x40000000;  // KelTgen::flag_word3
constexpr int32_t kSeqTrees[] = {kStepPlants, kStepNodes, kStepNodesEnd, 0};
constexpr int32_t kSeqSubtree[] = {kStepNodes, kStepNodesEnd, 0};
constexpr int32_t kSeqCandidates[] = {kStepCandidates, 0};
constexpr int32_t kSeqValid[] = {kStepValid, 0};
constexpr int32_t kSeqBlocks[] = {kStepPlants, kStepNodes, 0};
constexpr int32_t kSeqVariables[] = {kStepVariables, 0};
constexpr int32_t kSeqBins[] = {kStepBins, 0};
constexpr int32_t kSeqPending[] = {kStepNodes, 0};

// The steps of a hand-over kind: 1 the whole model, 2 every tree from its root, 3 a node's
// candidate rules, 7 the subtree below a node, 8 validation statistics, 11 a node's new rules and
// the subtree grown below it, 12 the variables' values, 14 a node and its subtree as node blocks,
// 15 a variable's bins, 16 the trees marked as pending in the variable map.
const int32_t *sequence_of(int32_t kind) {
  switch (kind) {
    case 1: return kSeqWhole;
    case 2: case 11: return kSeqTrees;
    case 7: return kSeqSubtree;
    case 3: return kSeqCandidates;
    case 8: return kSeqValid;
    case 12: return kSeqVariables;
    case 14: return kSeqBlocks;
    case 15: return kSeqBins;
    case 16: return kSeqPending;
    default: return nullptr;
  }
}

// Position of a pass: the step (as an index into the kind's sequence) and the place inside it.
struct PackCursor {
  int32_t seq;       // index of the current step in the sequence
  int32_t plant;     // plant of the node walk
  int32_t node;      // last node written (node walk), 0 before the walk
  int32_t index;     // candidate index, -1 before the header
  int32_t count;     // number of candidates
  int32_t rule_id;   // identifier of the next candidate rule
  int32_t in_step;   // 1 once the current multi-unit step has begun
  int32_t ended;     // 1 when the sequence is over
  int32_t map_pos;   // kind 16: the variable-map entry of the tree being handed over
  int32_t root;      // kind 16: that tree's root; 0 while the next pending tree is to be found
  int32_t head;      // kinds 11 and 16: 1 once the start node's new rules went out
};

struct PackState {
  uint16_t tag;
  uint16_t zero;
  uint32_t pad;
  uint64_t length;
  uint16_t flags;
  int32_t kind;
  KelModelWriter *writer;
  int32_t start_node;     // node of kinds 3 and 7
  int32_t start_plant;
  int32_t chunk_units;    // units counted into the chunk waiting to be filled
  int32_t chunk_rows;
  int32_t first_is_held;  // the next chunk begins with a unit held over
  int32_t stack_size;
  PackCursor chunk;       // where the chunk waiting to be filled begins
  PackCursor next;        // where the next chunk begins
  int32_t *stacks;        // three walk stacks: chunk start, next chunk, working
  KelModelVariableMap *map;  // kind 16: the tree's variable map
  int32_t plot_variable;     // kind 15: the variable, and a copy of its category-to-bin table
  int32_t category_count;
  int32_t *categories;
};
constexpr uint16_t kFlagFirst = 0x0002;
constexpr uint16_t kFlagCounted = 0x0004;
constexpr uint16_t kFlagMirror = 0x0040;
constexpr uint16_t kFlagComplete = 0x0100;
constexpr uint16_t kFlagFilling = 0x0200;

// The pack state behind p, or null when p is none or not a pack state.
PackState *pack_of(void *p) {
  auto *s = static_cast<PackState *>(p);
  return s != nullptr && s->tag == kPackTag ? s : nullptr;
}

int pass(int rc) { return rc > 3 ? rc : DSUP_TRACE(rc); }

int32_t *stack_at(PackState *p, int which) { return p->stacks + static_cast<ptrdiff_t>(which) * p->stack_size; }
void copy_stack(PackState *p, int to, int from) {
  std::memcpy(stack_at(p, to), stack_at(p, from), static_cast<size_t>(p->stack_size) * sizeof(int32_t));
}
enum { kStackChunk = 0, kStackNext = 1, kStackWork = 2 };

// The rule memory of a node and its number of ranked candidates (0 without one).
int candidates_of(KelNode *node, KelMemr **memr, int32_t *count) {
  *memr = nullptr;
  *count = 0;
  if (node->entry_counts[KEL_SUB_RULE_MEMORY] <= 0) return 0;
  void *block = nullptr;
  int rc = kel155(node, KEL_SUB_RULE_MEMORY, 0, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  if (block == nullptr) return 0;
  *memr = static_cast<KelMemr *>(block);
  rc = kel972(*memr, count, nullptr, nullptr, nullptr, nullptr);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// One node of the walk: its block with its rules, or the block alone when its rule memory is not
// empty (a node still being grown keeps its candidates there, not as rules).
int write_node(KelContext *ctx, KelModelWriter *w, int32_t id, KelNode *node) {
  // The first node of a hand-over without a whole model before it says where rule identifiers
  // begin (HIGH NODE ID).
  int rc = 0;
  if (w->next_id == INT32_MIN && (rc = kel938(ctx, w, nullptr)) != 0) return pass(rc);
  const int32_t form = node->entry_counts[KEL_SUB_RULE_MEMORY] > 0 ? 1 : 3;
  return pass(kel945(ctx, w, id, node, form, nullptr));
}

// The NEW RULES group of the node a tree grew from (a node whose subtree is handed over after it)
// with its rules and surrogate rules, as one unit; 1 when the node has no rules.
int new_rules_unit(KelContext *ctx, KelModelWriter *w, int32_t id, int32_t plant, KelNode *node) {
  int rc = 0;
  // HIGH NODE ID comes first when the writer has not written it.
  if (w->next_id == INT32_MIN && (rc = kel938(ctx, w, nullptr)) != 0) return pass(rc);
  int32_t first = 0, rules = 0, surrogates = 0;
  rc = kel927(ctx, w, id, plant, 0, &first, &rules, &surrogates);
  if (rc == 1) return 1;
  if (rc != 0) return pass(rc);
  struct List {
    int32_t kind, from, count;
  } lists[] = {{KEL_SUB_RULES, 0, rules}, {KEL_SUB_SURROGATES, 1, surrogates}};
  for (const List &l : lists) {
    for (int32_t i = 0; i < l.count; ++i) {
      void *block = nullptr;
      if ((rc = kel155(node, l.kind, l.from + i, &block)) < 0) return DSUP_TRACE(rc);
      if (block == nullptr) return dsup_named(DSUP_RAISE(387), "rule %d of node %d", l.from + i, id);
      if ((rc = kel951(ctx, w, first++, static_cast<KelRule *>(block), 0, -1.0)) != 0) return pass(rc);
    }
  }
  return 0;
}

// Makes a plant current for one unit and the one before current again after it.
struct PlantScope {
  KelContext *ctx;
  int32_t before = -1;
  int enter(int32_t plant) {
    KelTgen *g = nullptr;
    int rc = kel550(ctx->tgen, &g);
    if (rc != 0) return DSUP_TRACE(rc);
    before = g->current_plant;
    return (rc = kel559(ctx, plant)) != 0 ? DSUP_TRACE(rc) : 0;
  }
  ~PlantScope() {
    if (before >= 0) kel559(ctx, before);
  }
};

// Kind 16: the trees whose variable-map entries are marked as pending, each from its root's new
// rules through its subtree to its nodes-end group.  The fill pass takes the marks off.  1 when no
// pending tree is left, or when a pending tree's root has no rules (nothing of it can be sent).
int pending_unit(KelContext *ctx, PackState *p, PackCursor *c, int32_t *stack, bool fill) {
  int rc = 0;
  if (!c->in_step) {
    c->in_step = 1;
    c->map_pos = 0;
    c->root = 0;
  }
  if (c->root == 0) {
    int32_t at = c->map_pos, next = 0, plant = 0;
    uint8_t flags = 0;
    for (;;) {
      rc = kelv07(p->map, at, &next, &plant, &flags);
      if (rc == 1) return 1;
      if (rc != 0) return DSUP_TRACE(rc);
      at = next;
      if (flags & 2) break;
    }
    c->map_pos = at;
    c->plant = plant;
    if (fill && (rc = kelv09(p->map, at, 2)) != 0) return DSUP_TRACE(rc);
    PlantScope scope{ctx};
    if ((rc = scope.enter(plant)) != 0) return rc;
    KelTrov *v = nullptr;
    if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
    c->root = v->root_id;
    c->node = 0;
    c->head = 0;
    std::memset(stack, 0, static_cast<size_t>(p->stack_size) * sizeof(int32_t));
  }
  PlantScope scope{ctx};
  if ((rc = scope.enter(c->plant)) != 0) return rc;
  if (!c->head) {
    // The root's new rules first; a root without rules ends the whole hand-over.
    c->head = 1;
    KelNode *root = nullptr;
    if ((rc = kel_save_find_node(ctx, c->root, -1, &root, nullptr)) != 0) return rc;
    return new_rules_unit(ctx, p->writer, c->root, c->plant, root);
  }
  int32_t next = 0;
  KelNode *node = nullptr;
  const int32_t from = stack[0] != 0 ? c->node : c->root;
  rc = kel541(ctx->tree, from, c->plant, p->stack_size, stack, KEL_WALK_IN, KEL_WALK_ALL, &next, &node, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (next == 0) {
    // The tree is over: its nodes-end group, and the next pending tree with the next unit.
    const int32_t root = c->root;
    c->root = 0;
    return pass(kel946(ctx, p->writer, root));
  }
  c->node = next;
  if (next == c->root) return pending_unit(ctx, p, c, stack, fill);
  return write_node(ctx, p->writer, next, node);
}

// The next node unit of the walk; 1 when the walk (over every plant for kinds 1 and 2) is over.
int node_unit(KelContext *ctx, PackState *p, PackCursor *c, int32_t *stack) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool whole = p->kind == 1 || p->kind == 2;
  for (;;) {
    if (!c->in_step) {
      c->in_step = 1;
      c->plant = whole ? 0 : p->start_plant;
      std::memset(stack, 0, static_cast<size_t>(p->stack_size) * sizeof(int32_t));
      c->node = 0;
      c->head = 0;
    }
    if (p->kind == 14 && stack[0] == 0) {
      // A walk reports a leaf it starts at never: a leaf is its own block alone.
      KelNode *start = nullptr;
      KelNgen *x = nullptr;
      if ((rc = kel_save_find_node(ctx, p->start_node, -1, &start, &x)) != 0) return rc;
      if (x->child_count <= 0) {
        if (c->head) return 1;
        c->head = 1;
        if (p->writer->next_id == INT32_MIN && (rc = kel938(ctx, p->writer, nullptr)) != 0) return pass(rc);
        return pass(kel945(ctx, p->writer, p->start_node, start, 4, nullptr));
      }
    }
    if (p->kind == 11 && !c->head) {
      // The node the subtree grew from goes first, as its new rules (none: nothing of it is sent).
      c->head = 1;
      KelNode *start = nullptr;
      if ((rc = kel_save_find_node(ctx, p->start_node, -1, &start, nullptr)) != 0) return rc;
      return new_rules_unit(ctx, p->writer, p->start_node, c->plant, start);
    }
    if (whole && (rc = kel179(ctx->tree, c->plant)) != 0) return DSUP_TRACE(rc);
    int32_t next = 0;
    KelNode *node = nullptr;
    // The walk goes on from the node it gave last; a fresh stack starts it.
    const int32_t from = stack[0] != 0 ? c->node : whole ? 0 : p->start_node;
    rc = kel541(ctx->tree, from, c->plant, p->stack_size, stack, KEL_WALK_IN, KEL_WALK_ALL, &next, &node, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
    if (next != 0) {
      c->node = next;
      // The subtree below the node only (kind 11 sent the node as its new rules).
      if ((p->kind == 7 || p->kind == 11) && next == p->start_node) continue;
      if (p->kind == 14) {  // node blocks alone
        if (p->writer->next_id == INT32_MIN && (rc = kel938(ctx, p->writer, nullptr)) != 0) return pass(rc);
        return pass(kel945(ctx, p->writer, next, node, 4, nullptr));
      }
      return write_node(ctx, p->writer, next, node);
    }
    if (whole && c->plant + 1 < g->plant_count) {
      ++c->plant;
      c->node = 0;
      std::memset(stack, 0, static_cast<size_t>(p->stack_size) * sizeof(int32_t));
      // Fold trees kept as plants: their group goes between the model's tree and the first of
      // them, as the whole save writes it (plant 0 still current).
      if (p->kind == 1 && c->plant == 1 && (g->flag_word3 & kF3CvTreesAsPlants)) return pass(kel_save_cv(ctx, p->writer));
      continue;
    }
    if (whole && (rc = kel179(ctx->tree, 0)) != 0) return DSUP_TRACE(rc);
    return 1;
  }
}

// The next candidate unit: the header with the first candidate, then one candidate a unit.
int candidate_unit(KelContext *ctx, PackState *p, PackCursor *c) {
  KelModelWriter *w = p->writer;
  int rc = 0;
  if (c->index < 0) {
    int32_t first = 0, count = 0, surrogates = 0;
    rc = kel927(ctx, w, p->start_node, p->start_plant, 1, &first, &count, &surrogates);
    if (rc == 1) return 1;
    if (rc != 0) return pass(rc);
    c->rule_id = first;
    c->count = count;
    c->index = 0;
  } else {
    ++c->index;
  }
  if (c->index >= c->count) return 1;
  KelNode *node = nullptr;
  if ((rc = kel_save_find_node(ctx, p->start_node, -1, &node, nullptr)) != 0) return rc;
  KelMemr *memr = nullptr;
  int32_t ranked = 0;
  if ((rc = candidates_of(node, &memr, &ranked)) != 0) return rc;
  if (memr == nullptr || c->index >= ranked) return DSUP_RAISE(387);
  KelRule *rule = nullptr;
  double worth = 0;
  if ((rc = kel977(memr, c->index, &rule, &worth)) != 0) return DSUP_TRACE(rc);
  const int32_t left = c->count - c->index > 0 ? c->count - c->index : 0;
  if ((rc = kel951(ctx, w, c->rule_id, rule, left, worth)) != 0) return pass(rc);
  ++c->rule_id;
  return 0;
}

int whole_has_nodes(KelContext *ctx, bool *has);

// A group the model's save writes: a writer's "absent" is a model that is not whole (a hand-over
// that ended there would pass for complete), not the end of the hand-over.
int whole(int rc, const char *group) {
  if (rc == 1) return dsup_named(DSUP_RAISE(387), "a hand-over of a model without its %s", group);
  return pass(rc);
}

// A single-unit step: the record group it stands for (nothing when the model has none).
int group_unit(KelContext *ctx, PackState *p, int32_t step) {
  KelModelWriter *w = p->writer;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  void *target = nullptr;
  // A penalised regression is its store: the groups of trees that follow are not its.
  const bool plr = g->model_kind == KEL_KIND_PLR;
  if (plr && step != kStepPlr && step > kStepCoefficients && step != kStepEnd) return 0;
  switch (step) {
    case kStepHead:
      if ((rc = kel95b(w, kel_save_version(ctx))) != 0) return pass(rc);
      return pass(kel959(ctx, w));
    case kStepDecision:
      if ((rc = kel_save_user_decisions(ctx)) < 0) return DSUP_TRACE(rc);
      if (rc != 0) return 0;
      return pass(kel932(w, ctx->variable_set, &ctx->decision_table_name, &ctx->decision_table_label));
    case kStepTreatment:
      if ((rc = kel955(w, ctx->variable_set)) != 0) return pass(rc);
      return pass(kel_save_var_sets(ctx, w));
    case kStepParameters: return pass(kel947(ctx, w));
    case kStepAnalysis:
      // A boosted model keeps the class target that its working target replaced in slot -11.
      rc = kel_save_slot(ctx->tree, -11, &target);
      if (rc == 1) rc = kel_save_slot(ctx->tree, -3, &target);
      if (rc < 0) return DSUP_TRACE(rc);
      if (ctx->model_flags & kModelIntervalAnalysis)
        return pass(kel948(ctx, w, ctx->variable_set, target, kel_save_decision_count(g), g));
      return pass(kel949(ctx, w, ctx->variable_set, target, g, 1));
    case kStepCoefficients: return pass(kel956(w, ctx->tree));
    case kStepPlants:
      if ((rc = kel_save_slot(ctx->tree, -3, &target)) < 0) return DSUP_TRACE(rc);
      return target == nullptr ? 0 : pass(kel925(ctx, w));
    case kStepImportance: {
      if ((rc = kel_save_slot(ctx->tree, -3, &target)) < 0) return DSUP_TRACE(rc);
      if (target == nullptr) return 0;
      KelTrov *v = nullptr;
      if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
      if (v->node_count <= 0) return 0;
      // Node rules are numbered after the largest node identifier, as in a saved model.
      w->next_id = g->largest_id + 1;
      return pass(kel939(ctx, w));
    }
    case kStepSequence: {
      // The sequence is plant 0's, whichever plant the node walk ended on.
      if ((rc = kel179(ctx->tree, 0)) != 0) return DSUP_TRACE(rc);
      void *sequence = nullptr;
      if ((rc = kel_save_slot(ctx->tree, -1, &sequence)) < 0) return DSUP_TRACE(rc);
      if (rc != 0) return 0;
      KelTrov *v = nullptr;
      if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
      return (v->overview_flags & kTrovSequencePresent) ? pass(kel952(ctx, w, sequence)) : 0;
    }
    case kStepPlr:
      if (!plr) return 0;
      if ((rc = whole(kel_save_plr_store(ctx, w), "regression store")) != 0) return rc;
      return pass(kel939(ctx, w));
    case kStepBoostParams: {
      if (g->model_kind != KEL_KIND_BOOST || kel_save_version(ctx) < 10) return 0;
      if ((rc = kel_save_slot(ctx->tree, -3, &target)) < 0) return DSUP_TRACE(rc);
      return target == nullptr ? 0 : whole(KelSaveParamBoost(ctx, w), "boosting parameters");
    }
    case kStepCv: case kStepGbmFit: {
      bool nodes = false;
      if ((rc = whole_has_nodes(ctx, &nodes)) != 0) return rc;
      if (!nodes) return 0;
      if (step == kStepGbmFit) return g->model_kind == KEL_KIND_BOOST ? whole(KelSaveGbmFit(ctx, w), "boosting fit") : 0;
      const bool single = g->plant_count == 1 && !(g->flag_word3 & kF3CvTreesAsPlants);
      return single && (g->flag_word5 & kF5CrossValidation) ? whole(kel_save_cv(ctx, w), "cross-validation") : 0;
    }
    case kStepNodesEnd: return pass(kel946(ctx, w, p->kind == 2 ? -1 : p->start_node));
    case kStepBins: return pass(kel95a(ctx, w, p->plot_variable, p->category_count, p->categories));
    default: return 0;
  }
}

// Whether kind 1 has a node walk: a penalised regression, or a model without a target descriptor
// or nodes, saves none.
int whole_has_nodes(KelContext *ctx, bool *has) {
  *has = false;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind == KEL_KIND_PLR) return 0;
  void *target = nullptr;
  rc = kel_save_slot(ctx->tree, -3, &target);
  if (rc < 0) return DSUP_TRACE(rc);
  if (target == nullptr) return 0;
  KelTrov *v = nullptr;
  if ((rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
  *has = v->node_count > 0;
  return 0;
}

// Writes the next unit at cursor c: 0 a unit was written (perhaps of no rows), 1 the hand-over
// has no unit left, else an error.
// Kind 8: the validation statistics of the next node after the cursor's, in the tree's node
// order, whose identifier is above the start node's; nodes left out of validation hand-overs and
// nodes without validation statistics are passed over.  1 when no node is left.
int valid_unit(KelContext *ctx, PackState *p, PackCursor *c) {
  if (!c->in_step) {
    c->in_step = 1;
    c->node = 0;
  }
  for (;;) {
    int32_t id = 0;
    void *capsule = nullptr;
    int rc = kel187(ctx->tree, c->node, &id, &capsule);
    if (rc == 1 || (rc == 0 && id <= 0)) return 1;
    if (rc != 0) return DSUP_TRACE(rc);
    c->node = id;
    if (id <= p->start_node || capsule == nullptr) continue;
    KelNgen *x = nullptr;
    if ((rc = kel160(static_cast<KelNode *>(capsule), &x)) != 0) return DSUP_TRACE(rc);
    if (x->ngen_flags & KEL_NGEN_GHOST) continue;
    rc = kel924(ctx, p->writer, id);
    if (rc == 1) continue;
    return pass(rc);
  }
}

// Kind 12: the values of the next variable after the cursor's that has a level table (an ordinal
// variable's ordered values, any other variable's character values).  1 when none is left.
int variable_unit(KelContext *ctx, PackState *p, PackCursor *c) {
  if (!c->in_step) {
    c->in_step = 1;
    c->index = 0;
  }
  KelVariableSet *set = ctx->variable_set;
  int32_t n = 0;
  int rc = kel660(set, 7, &n);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t v = c->index + 1; v <= n; ++v) {
    void *table = nullptr;
    if ((rc = kel647(set, v, &table)) < 0) return DSUP_TRACE(rc);
    c->index = v;
    // The bins of a plotted variable are no level table: they travel with kind 15 only.
    if (rc == 1 || table == nullptr || static_cast<KelCapsuleHeader *>(table)->type_tag != KEL_VCHR_TAG) continue;
    int32_t level = 0;
    if ((rc = kel668(set, v, &level)) < 0) return DSUP_TRACE(rc);
    rc = rc == 0 && level == 1 ? kel923(ctx, p->writer, v) : kel95a(ctx, p->writer, v, 0, nullptr);
    return rc == 1 ? 0 : pass(rc);
  }
  return 1;
}

int next_unit(KelContext *ctx, PackState *p, PackCursor *c, int32_t *stack) {
  const int32_t *seq = sequence_of(p->kind);
  while (!c->ended) {
    const int32_t step = seq[c->seq];
    if (step == 0 || step == kStepEnd) {
      c->ended = 1;
      break;
    }
    int rc = 0;
    if (step == kStepNodes || step == kStepCandidates || step == kStepValid || step == kStepVariables) {
      bool walk = true;
      if (step == kStepNodes && p->kind == 1 && (rc = whole_has_nodes(ctx, &walk)) != 0) return rc;
      if (!walk) rc = 1;
      else if (step == kStepNodes && p->kind == 16) rc = pending_unit(ctx, p, c, stack, (p->flags & kFlagFilling) != 0);
      else if (step == kStepNodes) rc = node_unit(ctx, p, c, stack);
      else if (step == kStepCandidates) rc = candidate_unit(ctx, p, c);
      else if (step == kStepValid) rc = valid_unit(ctx, p, c);
      else rc = variable_unit(ctx, p, c);
      if (rc == 0) return 0;
      if (rc != 1) return rc;
      ++c->seq;
      c->in_step = 0;
      continue;
    }
    ++c->seq;
    // A group its writer finds absent is no end of the hand-over (1 here means just that).
    rc = group_unit(ctx, p, step);
    return rc == 1 ? dsup_named(DSUP_RAISE(387), "a hand-over of a model without its group of step %d", step) : rc;
  }
  return 1;
}

int32_t rows_of(KelModelWriter *w) {
  int32_t n = 0;
  kel937(w, &n);
  return n;
}

// Counting pass: the units of the next chunk with the writer muted; 0 and the rows, or 1 when
// nothing is left.
int sylim03(KelContext *ctx, PackState *p, int32_t *rows) {
  *rows = 0;
  if (p->flags & kFlagComplete) return 1;
  if ((p->flags & kFlagFirst) && p->kind == 16) {
    // The rows of pending trees are also written to the mirror data set, every counting pass
    // framed there by the writer's mute rows.
    const int rc = kel934(ctx, p->writer);
    if (rc != 0) return pass(rc);
    p->flags |= kFlagMirror;
  }
  p->flags = static_cast<uint16_t>(p->flags & ~kFlagFirst);
  p->chunk = p->next;
  copy_stack(p, kStackChunk, kStackNext);
  PackCursor c = p->chunk;
  copy_stack(p, kStackWork, kStackChunk);
  KelModelWriter *w = p->writer;
  int rc = kel944(w);
  if (rc != 0) return pass(rc);
  const int32_t base = rows_of(w);
  // The writer's rule identifiers are the fill pass's to advance.
  const int32_t ids = w->next_id;
  // A unit held over from the last chunk always joins this one, and so does the one after it.
  int32_t joined = p->first_is_held ? -1 : 0;
  int32_t units = 0, chunk_rows = 0;
  for (;;) {
    PackCursor before = c;
    copy_stack(p, kStackNext, kStackWork);
    rc = next_unit(ctx, p, &c, stack_at(p, kStackWork));
    if (rc == 1) {
      p->flags |= kFlagComplete;
      rc = 0;
      break;
    }
    if (rc != 0) break;
    const int32_t n = rows_of(w) - base;
    if (joined > 0 && n > kChunkRows) {
      p->next = before;  // held over: the next chunk begins with this unit
      p->first_is_held = 1;
      break;
    }
    ++joined;
    ++units;
    chunk_rows = n;
    if (n > kChunkRows) {
      p->next = c;
      copy_stack(p, kStackNext, kStackWork);
      p->first_is_held = 0;
      break;
    }
  }
  w->next_id = ids;
  const int off = kel943(w);
  if (rc != 0) return rc;
  if (off != 0) return pass(off);
  if (p->flags & kFlagComplete) p->first_is_held = 0;
  p->chunk_units = units;
  p->chunk_rows = chunk_rows;
  if (chunk_rows <= 0) {
    p->flags |= kFlagComplete;
    return 1;
  }
  p->flags |= kFlagCounted;
  *rows = chunk_rows;
  return 0;
}

// Fill pass: the counted chunk once more, into the caller's arrays of n rows.
int sylim04(KelContext *ctx, PackState *p, int32_t n, int32_t *ids, double *xs, double *ys, char **labels) {
  p->flags = static_cast<uint16_t>((p->flags & ~kFlagCounted) | kFlagFilling);
  KelModelWriter *w = p->writer;
  int rc = kel953(w, n, ids, xs, ys, labels);
  if (rc != 0) {
    p->flags = static_cast<uint16_t>(p->flags & ~kFlagFilling);
    return pass(rc);
  }
  PackCursor c = p->chunk;
  copy_stack(p, kStackWork, kStackChunk);
  for (int32_t u = 0; u < p->chunk_units && rc == 0; ++u) {
    rc = next_unit(ctx, p, &c, stack_at(p, kStackWork));
    if (rc == 1) rc = DSUP_RAISE(387);  // the units counted are always there to fill
  }
  int32_t written = 0;
  const int off = kel957(w, &written);
  p->flags = static_cast<uint16_t>(p->flags & ~kFlagFilling);
  if (rc != 0) return rc;
  if (off != 0) return pass(off);
  if (written != n) return dsup_named(DSUP_RAISE(387), "%d rows written of %d counted", written, n);
  return 0;
}

// Closes and frees the writer and the walk stacks of a pack state; 0 or the writer's close error.
int sylim02(KelContext *ctx, PackState *p) {
  int rc = 0;
  if (p->stacks != nullptr) {
    vmfree_handler(proc_pool(), p->stacks, -1, 4);
    p->stacks = nullptr;
  }
  if (p->categories != nullptr) {
    vmfree_handler(proc_pool(), p->categories, -1, 4);
    p->categories = nullptr;
  }
  p->category_count = 0;
  if (p->writer != nullptr) {
    if (p->writer->sink & KEL_SINK_MUTED) kel943(p->writer);
    int close = kel933(p->writer);
    const int closed = kel930(ctx, p->writer);
    if (close == 0) close = closed;
    vmfree_handler(proc_pool(), p->writer, -1, 4);
    p->writer = nullptr;
    if (close != 0) rc = DSUP_TRACE(close);
  }
  p->flags = 0;
  return rc;
}

// Whether the hand-over of `kind` at (node, plant) has nothing to hand over (1), else 0; the
// node and plant it starts at go to *node and *plant.
// The tree's variable map, or null when the tree has none.
int variable_map(KelContext *ctx, KelModelVariableMap **map) {
  void *slot = nullptr;
  const int rc = kel183(ctx->tree, -12, &slot);
  if (rc < 0) return DSUP_TRACE(rc);
  *map = rc == 0 ? static_cast<KelModelVariableMap *>(slot) : nullptr;
  return 0;
}

int sylim01(KelContext *ctx, int32_t kind, int32_t *node, int32_t *plant) {
  int rc = 0;
  switch (kind) {
    case 1: case 2: case 15: return 0;
    case 8: {
      // Validation statistics are handed over for the nodes above the one given, while the
      // model's validation mark is set.
      KelTgen *g = nullptr;
      if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
      const SylRunExtension *x = syl_run_extension(ctx);
      const int32_t mark = x != nullptr ? x->validated_node_counter : 0;
      return mark < 0 || *node >= g->largest_id ? 1 : 0;
    }
    case 12: {
      KelVariableSet *set = ctx->variable_set;
      int32_t n = 0;
      if (set == nullptr) return 1;
      if ((rc = kel660(set, 7, &n)) != 0) return DSUP_TRACE(rc);
      for (int32_t v = 1; v <= n; ++v) {
        void *table = nullptr;
        if ((rc = kel647(set, v, &table)) < 0) return DSUP_TRACE(rc);
        if (rc == 0 && table != nullptr && static_cast<KelCapsuleHeader *>(table)->type_tag == KEL_VCHR_TAG) return 0;
      }
      return 1;
    }
    case 16: {
      KelModelVariableMap *map = nullptr;
      if ((rc = variable_map(ctx, &map)) != 0) return rc;
      if (map == nullptr) return 1;
      int32_t at = 0, next = 0, tree = 0;
      uint8_t flags = 0;
      for (;;) {
        if ((rc = kelv07(map, at, &next, &tree, &flags)) == 1) return 1;
        if (rc != 0) return DSUP_TRACE(rc);
        if (flags & 2) return 0;
        at = next;
      }
    }
    default: break;
  }
  if (kind == 3 && *node < 0) *node = 1;
  if (*node < 0) {
    // A walk from a node below 0 starts at the root of the first tree.
    KelTrov *v = nullptr;
    if ((rc = kel559(ctx, 0)) != 0 || (rc = kel198(ctx->tree, &v)) != 0) return DSUP_TRACE(rc);
    *node = v->root_id;
    *plant = v->overview_plant >= 0 ? v->overview_plant : 0;
  }
  int32_t present = 0;
  rc = kel185(ctx->tree, *node, -1, &present);
  if (rc == 1 || (rc == 0 && present == 0) || *node <= 0) return 1;
  if (rc != 0) return DSUP_TRACE(rc);
  KelNode *n = nullptr;
  KelNgen *x = nullptr;
  if ((rc = kel_save_find_node(ctx, *node, -1, &n, &x)) != 0) return rc;
  if (*plant < 0 || *plant == SYLR_NO_VALUE) *plant = x->plant;
  if (kind == 7 || kind == 11) return x->child_count > 0 ? 0 : 1;
  if (kind == 14) return 0;
  KelMemr *memr = nullptr;
  int32_t count = 0;
  if ((rc = candidates_of(n, &memr, &count)) != 0) return rc;
  return count > 0 ? 0 : 1;
}

// Kind 15: the variable's category-to-bin table, copied into the pack state; -388 when the
// variable has none or it has no entries.
int copy_bins(KelContext *ctx, PackState *p, int32_t v) {
  KelVariableSet *set = ctx->variable_set;
  int32_t pseudo = 0, entries = 0, distinct = 0;
  int32_t *codes = nullptr;
  void *table = nullptr;
  int rc = set != nullptr ? kel65a(set, v, &pseudo) : 1;
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0 && (rc = kel647(set, pseudo, &table)) < 0) return DSUP_TRACE(rc);
  if (rc == 0 && table != nullptr &&
      (rc = kelv84(static_cast<KelCategoryBinTable *>(table), &entries, &distinct, &codes)) < 0)
    return DSUP_TRACE(rc);
  if (table == nullptr || entries < 1 || codes == nullptr)
    return dsup_named(DSUP_RAISE(388), "bins of variable %d", v);
  const int64_t bytes = (4 * static_cast<int64_t>(entries) + 7) / 8 * 8;
  p->categories = static_cast<int32_t *>(vmalloc_handler(proc_pool(), bytes, VEK_PROC_POOL_FLAGS));
  if (p->categories == nullptr) return DSUP_NOMEM(bytes);
  std::memcpy(p->categories, codes, 4 * static_cast<size_t>(entries));
  p->category_count = entries;
  p->plot_variable = v;
  return 0;
}

// Makes the four out-arrays of n rows and fills them from the counted chunk.
int hand_out(SylrRequest *r, PackState *p, int32_t n) {
  const GebArrayServices *a = r->ctx->arrays;
  if (a->new_array(r->ctx, 0, GEB_ARRAY_INT, 0, n, r->out_id) != 0 ||
      a->new_array(r->ctx, 0, GEB_ARRAY_DOUBLE, 0, n, r->out_x) != 0 ||
      a->new_array(r->ctx, 0, GEB_ARRAY_DOUBLE, 0, n, r->out_y) != 0 ||
      a->new_array(r->ctx, 0, GEB_ARRAY_STRING, 0, n, r->out_label) != 0)
    return DSUP_RAISE(374);
  auto **text = static_cast<char32_t **>((*r->out_label)->elements);
  for (int32_t i = 0; i < n; ++i)
    if (a->new_string(r->ctx, 0, 16, &text[i]) != 0) return DSUP_RAISE(374);
  // The writer makes 8-bit labels of 16 bytes; they are widened into the label strings.
  const int64_t bytes = static_cast<int64_t>(n) * (16 + static_cast<int64_t>(sizeof(char *)));
  void *block = vmalloc_handler(proc_pool(), bytes, VEK_PROC_POOL_FLAGS);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  auto **labels = static_cast<char **>(block);
  char *chars = reinterpret_cast<char *>(labels + n);
  for (int32_t i = 0; i < n; ++i) labels[i] = chars + static_cast<ptrdiff_t>(i) * 16;
  auto *ids = static_cast<int32_t *>((*r->out_id)->elements);
  auto *xs = static_cast<double *>((*r->out_x)->elements);
  auto *ys = static_cast<double *>((*r->out_y)->elements);
  const int rc = sylim04(r->state->context, p, n, ids, xs, ys, labels);
  if (rc == 0) {
    for (int32_t i = 0; i < n; ++i) {
      if (wzmis(xs[i])) xs[i] = kMissingOut;
      if (wzmis(ys[i])) ys[i] = kMissingOut;
      for (int k = 0; k < 16; ++k) text[i][k] = static_cast<unsigned char>(labels[i][k]);
      text[i][16] = 0;
    }
  }
  vmfree_handler(proc_pool(), block, -1, 4);
  return rc;
}

}  // namespace

int sylr_impl_pack_finish(SylrCompState *s) {
  if (s->pack_state == nullptr) return 0;
  PackState *p = static_cast<PackState *>(s->pack_state);
  s->pack_state = nullptr;
  s->handover_kind = SYLR_NO_HANDOVER;
  const int rc = p->tag == kPackTag ? sylim02(s->context, p) : 0;
  vmfree_handler(proc_pool(), p, -1, 4);
  return rc;
}

int sylr_impl_pack_save(SylrRequest *r, int32_t kind, const SylrQueueEntry *entry) {
  SylrCompState *s = r->state;
  KelContext *ctx = s->context;
  int rc = 0;
  if (sequence_of(kind) == nullptr) return dsup_named(DSUP_RAISE(387), "hand-over of kind %d", kind);
  // Only a model that is whole can be handed over, as only such a model can be saved.
  if (ctx == nullptr || !(ctx->model_flags & kModelConformed)) return DSUP_RAISE(316);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  int32_t node = entry != nullptr ? entry->node : -1;
  int32_t plant = entry != nullptr ? entry->value : -1;
  if ((rc = sylim01(ctx, kind, &node, &plant)) != 0) return rc;
  // The hand-over still in progress ends before this one begins: its writer and mirror are closed.
  if ((rc = sylr_impl_pack_finish(s)) != 0) return rc;

  auto *p = static_cast<PackState *>(vmalloc_handler(proc_pool(), sizeof(PackState), VEK_PROC_POOL_FLAGS));
  if (p == nullptr) return DSUP_NOMEM(static_cast<int64_t>(sizeof(PackState)));
  std::memset(p, 0, sizeof(PackState));
  p->tag = kPackTag;
  p->length = sizeof(PackState);
  p->kind = kind;
  p->start_node = node;
  p->start_plant = plant;
  p->next.index = -1;
  s->pack_state = p;
  s->handover_kind = kind;
  // A walk stack holds a level per depth: the depth recorded for a tree read from rows may not be
  // known yet, and no tree is deeper than it has nodes.
  KelTrov *v = nullptr;
  if ((rc = kel542(ctx, &p->stack_size)) != 0 || (rc = kel198(ctx->tree, &v)) != 0) rc = DSUP_TRACE(rc);
  else if (p->stack_size < v->node_count + 3 || p->stack_size < g->largest_id + 3)
    p->stack_size = (v->node_count > g->largest_id ? v->node_count : g->largest_id) + 3;
  const int64_t stack_bytes = 3 * static_cast<int64_t>(p->stack_size) * 4;
  if (rc == 0 && (p->stacks = static_cast<int32_t *>(vmalloc_handler(proc_pool(), stack_bytes, VEK_PROC_POOL_FLAGS))) ==
                     nullptr)
    rc = DSUP_NOMEM(stack_bytes);
  if (rc == 0) std::memset(p->stacks, 0, static_cast<size_t>(stack_bytes));
  if (rc == 0 && kind == 16) rc = variable_map(ctx, &p->map);
  if (rc == 0 && kind == 15) rc = copy_bins(ctx, p, node);
  int64_t bytes = 0;
  if (rc == 0 && (rc = kel926(&bytes)) != 0) rc = DSUP_TRACE(rc);
  void *block = rc == 0 ? vmalloc_handler(proc_pool(), bytes, VEK_PROC_POOL_FLAGS) : nullptr;
  if (rc == 0 && block == nullptr) rc = DSUP_NOMEM(bytes);
  if (rc == 0 && (rc = kel942(block, bytes)) != 0) {
    vmfree_handler(proc_pool(), block, -1, 4);
    rc = DSUP_TRACE(rc);
  } else if (rc == 0) {
    p->writer = static_cast<KelModelWriter *>(block);
  }
  if (rc != 0) {
    sylr_impl_pack_finish(s);
    return rc;
  }
  p->flags = 0x0001 | kFlagFirst;
  return sylr_impl_pack_save_next(r);
}

int sylr_impl_pack_save_next(SylrRequest *r) {
  SylrCompState *s = r->state;
  if (s->pack_state == nullptr) return DSUP_RAISE(342);
  PackState *p = pack_of(s->pack_state);
  if (p == nullptr) return DSUP_RAISE(342);
  int32_t rows = 0;
  int rc = sylim03(s->context, p, &rows);
  if (rc == 1) {
    rc = sylr_impl_pack_finish(s);
    return rc != 0 ? rc : 1;
  }
  if (rc == 0) rc = hand_out(r, p, rows);
  // A failed chunk ends the hand-over: nothing of it stays muted or open.
  if (rc != 0) sylr_impl_pack_finish(s);
  return rc;
}
