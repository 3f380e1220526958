// The GLM leaf model object: creation and reuse in tree slot -14, the stale test, the plant list,
// the preparation of leaf positions and model variables, the accessors, and the linear predictor
// of one observation with its probability.
#define DSUP_MODULE "sylglm"
#include "syl/tasks/sylglm.h"

#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/assess/kelv2p.h"
#include "kel/assess/kelwoe.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelrule.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

// Stands for "no value" in list entries, positions and leaf ids, where 0 is a valid entry and
// cannot serve as the empty mark.
constexpr int32_t kUnset = INT32_MIN;
constexpr int32_t kMapSlot = -12;
constexpr int32_t kTargetSlot = -3;
// Cleared by prepare_woe_plant once a plant's values are taken over and tested by syl762, so a
// plant that carries it again makes the model stale.
constexpr uint32_t kChangedMark = 0x80000;
constexpr uint32_t kLeafMark = 0x40;
constexpr uint64_t kNotComputed = 0xDFF0000000000087ULL;
// -log of the smallest positive double's reciprocal: beyond it exp(-eta) overflows.
constexpr double kLogMax = 709.78271289339;

// Negative codes and 1 to 3 pass through DSUP_TRACE; 0 and codes above 3 are returned as they are.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Rounds up to a multiple of 8, so 12 bytes become 16 and 16 stay 16; for counts of 0 or more.
int64_t round8(int64_t n) { return (n + 7) / 8 * 8; }

// Room for count elements, or null after the shortage is reported; callers turn null into -374.
// Nothing here clears the memory, so the caller has to fill it before reading.
template <typename T>
T *take(int64_t count) {
  const int64_t bytes = round8(count * static_cast<int64_t>(sizeof(T)));
  void *p = dsup_alloc(bytes);
  if (p == nullptr) DSUP_NOMEM(bytes);
  return static_cast<T *>(p);
}

// Nulling the pointer makes a second release harmless and lets later null tests tell whether the
// array exists.
template <typename T>
void release(T *&p) {
  if (p != nullptr) dsup_free(p);
  p = nullptr;
}

// Runs a step with the plant stack pushed, so the caller's current plant stays.
template <typename F>
int with_plants(KelContext *ctx, F step) {
  int rc = kel55c(ctx);
  if (rc != 0) return traced(rc);
  const int r = step();
  // The stack is popped even when the step failed, and the step's own code then takes precedence
  // over a failure of the pop.
  rc = kel55d(ctx);
  if (r != 0) return r;
  return rc != 0 ? traced(rc) : 0;
}

// Selects the plant before counting, so the current plant changes; callers run it inside
// with_plants to get theirs back.
int leaf_count(KelContext *ctx, int32_t plant, int32_t *leaves) {
  int rc = kel559(ctx, plant);
  if (rc != 0) return traced(rc);
  int32_t nodes = 0;
  if ((rc = kel962(ctx, &nodes, leaves)) != 0) return traced(rc);
  return 0;
}

// A slot that cannot be read and a block that fails the map's own check both give null, so callers
// have one case to test for "no map".
KelModelVariableMap *variable_map(KelContext *ctx) {
  void *map = nullptr;
  if (kel183(ctx->tree, kMapSlot, &map) != 0) return nullptr;
  return kel_v2p_get_ptr(map) != nullptr ? static_cast<KelModelVariableMap *>(map) : nullptr;
}

}  // namespace

// The quiet check: null or a foreign tag gives null and raises nothing, for callers that have an
// answer of their own to a slot holding something else.
SylGlmLeafModel *syl_glm_get_struct_ptr(void *p) {
  auto *m = static_cast<SylGlmLeafModel *>(p);
  return m != nullptr && m->header.type_tag == SYL_GLM_TAG ? m : nullptr;
}

// The loud check used by the entry points: on a bad pointer it raises 390 into rc and returns
// null, so the caller just returns rc.
static SylGlmLeafModel *checked(void *p, int *rc) {
  auto *m = static_cast<SylGlmLeafModel *>(kel_capsule_get_ptr(p, SYL_GLM_TAG, DSUP_MODULE, __LINE__));
  *rc = m == nullptr ? DSUP_RAISE(390) : 0;
  return m;
}

// The logistic function, 0.5 at eta = 0. From eta = -kLogMax downward the exponent is held at
// kLogMax / 2, so exp stays finite and the result is a tiny positive number, about 7e-155.
double syl_glm_probability(double eta) {
  const double e = -eta >= kLogMax ? kLogMax / 2 : -eta;
  return 1.0 / (1.0 + std::exp(e));
}

// Passing no block makes the layout routine report the size alone, so size and offsets come from
// the same arithmetic.
int syl765(int32_t plant_capacity, int32_t variable_capacity, int64_t *bytes) {
  return syl_glm_init_struct(nullptr, plant_capacity, variable_capacity, bytes);
}

// Lays the header and five arrays out in one block, each array starting on a multiple of 8. With 3
// plants and 5 variables the arrays take 16 + 16 + 24 + 24 + 24 = 104 bytes after the header. The
// order of sizes must match the order in which the offsets are stored below.
int syl_glm_init_struct(void *block, int32_t plant_capacity, int32_t variable_capacity, int64_t *bytes) {
  const int64_t p = plant_capacity > 0 ? plant_capacity : 0, v = variable_capacity > 0 ? variable_capacity : 0;
  int64_t at = round8(sizeof(SylGlmLeafModel));
  int64_t offsets[5];
  const int64_t sizes[5] = {round8(4 * p), round8(4 * p), round8(4 * v), round8(4 * v), round8(8 * p)};
  for (int i = 0; i < 5; ++i) {
    offsets[i] = at;
    at += sizes[i];
  }
  if (bytes != nullptr) *bytes = at;
  if (block != nullptr) {
    auto *m = static_cast<SylGlmLeafModel *>(block);
    m->plant_list_offset = offsets[0];
    m->leaves_offset = offsets[1];
    m->variables_offset = offsets[2];
    m->slots_offset = offsets[3];
    m->summary_offset = offsets[4];
  }
  return 0;
}

// Wipes the block, pointers included, so a block that was in use must go through syl766 first or
// its arrays are lost. bytes is the real length of the block and may exceed what syl765 asks for
// these capacities when a block is reused.
int syl774(KelContext *ctx, void *block, int32_t plant_capacity, int32_t variable_capacity, int64_t bytes) {
  std::memset(block, 0, static_cast<size_t>(bytes));
  auto *m = static_cast<SylGlmLeafModel *>(block);
  m->plant_capacity = plant_capacity;
  m->variable_capacity = variable_capacity;
  // The offsets have to be in place before the summaries are filled below, since that array is
  // found through them.
  syl_glm_init_struct(block, plant_capacity, variable_capacity, nullptr);
  kel901(block, SYL_GLM_TAG);
  // syl_glm_alloc_sub reads this length later to decide whether the block is large enough to be
  // used again.
  m->header.byte_length = static_cast<uint64_t>(bytes);
  m->ctx = ctx;
  m->largest_plant = -1;
  m->target_slot = kUnset;
  m->parameter_count = kUnset;
  m->chosen_plant = kUnset;
  m->pass_mode = SYL_GLM_IDLE;
  double marker = 0;
  // The bits are copied, not converted: the marker is a particular bit pattern of a double, and a
  // cast would yield the integer's numeric value instead.
  std::memcpy(&marker, &kNotComputed, sizeof marker);
  for (int32_t j = 0; j < plant_capacity; ++j) syl_glm_summaries(m)[j] = marker;
  int rc = kel653(ctx->variable_set, 2, &m->target_position);
  if (rc != 0) return traced(rc);
  if ((rc = kel661(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, &m->target_levels, nullptr, nullptr)) != 0)
    return traced(rc);
  void *target = nullptr;
  // Event 1 stands unless the tree holds a class target that names another one.
  m->event_index = 1;
  if (kel183(ctx->tree, kTargetSlot, &target) == 0 && target != nullptr) {
    int32_t event = 0;
    if ((rc = kel503(static_cast<KelClassTarget *>(target), &event)) != 0) return traced(rc);
    m->event_index = event;
  }
  const int32_t kind = ctx->tgen->model_kind;
  if (kind == 7) m->flags |= SYL_GLM_WOE;
  if (kind == 5) m->flags |= SYL_GLM_LEAF_DUMMIES;
  // A missing map is no error at this point; syl779 looks for it again and raises 387 if it is
  // still absent.
  if (kind == 5 || kind == 7) m->map = variable_map(ctx);
  return 0;
}

// Frees what the model points to but not the block itself, so the caller can either free the block
// or set it up again with syl774. The pointers are nulled, so calling it twice does no harm to the
// arrays.
int syl766(SylGlmLeafModel *p) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  syl_glm_cache_close(m);
  release(m->parameters);
  release(m->leaf_ids);
  release(m->leaf_values);
  release(m->leaf_rule_values);
  release(m->position_map);
  m->position_map_size = 0;
  return 0;
}

// Expects the plants already written into the first count entries of the list, then derives the
// rest from them. For plants 4, 0, 7 the map gets 8 entries with map[4] = 0, map[0] = 1, map[7] =
// 2 and the others unset. If a plant is listed twice, its last position wins.
int syl777(SylGlmLeafModel *p, int32_t count) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  if (count < 0 || count > m->plant_capacity) return DSUP_RAISE(388);
  int32_t *plants = syl_glm_plants(m);
  m->plant_count = count;
  m->flags |= SYL_GLM_LISTED;
  m->largest_plant = -1;
  for (int32_t j = 0; j < count; ++j)
    if (plants[j] > m->largest_plant) m->largest_plant = plants[j];
  for (int32_t j = count; j < m->plant_capacity; ++j) plants[j] = kUnset;
  // The map is replaced when it is too small and otherwise kept, possibly longer than needed; that
  // is why the loop below resets its whole size and not just largest_plant + 1 entries. An empty
  // list needs no map.
  if (m->position_map_size < m->largest_plant + 1) {
    release(m->position_map);
    m->position_map_size = 0;
    if (m->largest_plant + 1 <= 0) return DSUP_RAISE(388);
    if ((m->position_map = take<int32_t>(m->largest_plant + 1)) == nullptr) return -374;
    m->position_map_size = m->largest_plant + 1;
  }
  for (int32_t k = 0; k < m->position_map_size; ++k) m->position_map[k] = kUnset;
  for (int32_t j = 0; j < count; ++j)
    if (plants[j] >= 0) m->position_map[plants[j]] = j;
  return 0;
}

// Fills the plant list from the variable map: the walk starts at -1, follows next until code 1,
// and takes the entries whose flag 0x1 is set. More such plants than the capacity raises 388.
int syl779(KelContext *ctx, SylGlmLeafModel *p) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  if (m->map == nullptr) m->map = variable_map(ctx);
  if (m->map == nullptr) return DSUP_RAISE(387);
  int32_t n = 0, i = -1;
  for (;;) {
    int32_t next = 0, plant = 0;
    uint8_t flags = 0;
    rc = kelv07(m->map, i, &next, &plant, &flags);
    if (rc == 1) break;
    if (rc != 0) return traced(rc);
    if (flags & 0x1) {
      if (n >= m->plant_capacity) return DSUP_RAISE(388);
      syl_glm_plants(m)[n++] = plant;
    }
    i = next;
  }
  return traced(syl777(m, n));
}

// Answers 0 when the prepared model still agrees with the map, 1 when it is stale, and another
// code when the plant stack fails. Lookups that fail inside count as stale, not as errors, so the
// caller rebuilds.
int syl762(SylGlmLeafModel *p) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  if (m->map == nullptr) return 1;
  int32_t listed = 0;
  // model_variable_count stays 0 until syl775 has run, so a model that was created but not
  // prepared is stale as soon as the map lists a variable.
  if (kelv04(m->map, &listed, nullptr, nullptr, nullptr) != 0 || listed != m->model_variable_count) return 1;
  bool stale = false;
  rc = with_plants(m->ctx, [&] {
    for (int32_t k = 0; k < m->model_variable_count && !stale; ++k) {
      int32_t plant = 0;
      uint8_t flag = 0;
      if (kelv05(m->map, syl_glm_variables(m)[k], &plant, &flag) != 0 || plant < 0 || !(flag & 0x1)) {
        stale = true;
        break;
      }
      // Leaf dummies hold no values taken from the plant's overview, so the changed mark matters
      // to weight-of-evidence models alone.
      if (!(m->flags & SYL_GLM_WOE)) continue;
      KelTrov *overview = nullptr;
      if (kel559(m->ctx, plant) != 0 || kel198(m->ctx->tree, &overview) != 0 || overview == nullptr ||
          (overview->overview_flags & kChangedMark))
        stale = true;
    }
    return 0;
  });
  if (rc != 0) return rc;
  return stale ? 1 : 0;
}

// A negative capacity means "as many plants as the map lists", and gives 1 when there is no map. A
// model already in the slot is returned as it is, set up again in place, or replaced, depending on
// its staleness and size; out stays null unless the call succeeds.
int syl_glm_alloc_sub(KelContext *ctx, int32_t plant_capacity, SylGlmLeafModel **out) {
  *out = nullptr;
  bool from_map = false;
  if (plant_capacity < 0) {
    KelModelVariableMap *map = variable_map(ctx);
    if (map == nullptr) return 1;
    int32_t listed = 0;
    int rc = kelv04(map, &listed, nullptr, nullptr, nullptr);
    if (rc != 0) return traced(rc);
    plant_capacity = listed;
    from_map = true;
  }
  if (plant_capacity < 1) return DSUP_RAISE(387);
  int32_t variables = 0;
  int rc = kel662(ctx->variable_set, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &variables, nullptr);
  if (rc != 0) return traced(rc);
  // The larger of the two counts is taken, so that the variable arrays have room under either
  // numbering.
  variables = ctx->variable_count > variables ? ctx->variable_count : variables;
  if (variables < 1) return DSUP_RAISE(387);
  int64_t bytes = 0;
  syl765(plant_capacity, variables, &bytes);
  int32_t present = 0;
  const bool exists = kel185(ctx->tree, SYL_GLM_SLOT, -1, &present) == 0;
  if (exists && present) {
    void *held = nullptr;
    if ((rc = kel183(ctx->tree, SYL_GLM_SLOT, &held)) != 0) return traced(rc);
    SylGlmLeafModel *m = syl_glm_get_struct_ptr(held);
    // A block that is too small is freed and the slot cleared at once, so the tree does not keep a
    // dangling pointer if the allocation further down fails.
    if (m != nullptr && static_cast<int64_t>(m->header.byte_length) < bytes) {
      syl766(m);
      dsup_free(m);
      if ((rc = kel190(ctx->tree, SYL_GLM_SLOT, nullptr)) != 0) return traced(rc);
    } else if (m != nullptr) {
      // A caller that gave its own capacity will list its own plants, so reuse without a reset is
      // limited to models built from the map.
      if (from_map && syl762(m) == 0) {
        *out = m;
        return 0;
      }
      // Read before syl774 wipes the header, and passed back in, so a block longer than now needed
      // keeps its true length for the next comparison.
      const int64_t length = static_cast<int64_t>(m->header.byte_length);
      syl766(m);
      if ((rc = syl774(ctx, m, plant_capacity, variables, length)) != 0) return rc;
      if (from_map && (rc = syl779(ctx, m)) != 0) return rc;
      *out = m;
      return 0;
    }
  }
  auto *block = static_cast<SylGlmLeafModel *>(dsup_alloc(bytes));
  if (block == nullptr) {
    return DSUP_NOMEM(bytes);
  }
  if ((rc = syl774(ctx, block, plant_capacity, variables, bytes)) != 0 ||
      (from_map && (rc = syl779(ctx, block)) != 0)) {
    dsup_free(block);
    return rc;
  }
  if (!exists && (rc = kel189(ctx->tree, SYL_GLM_SLOT)) != 0) {
    dsup_free(block);
    return traced(rc);
  }
  // From here the tree's slot refers to the block, and syl768 and later calls find it there; until
  // now a failure could simply free it.
  if ((rc = kel190(ctx->tree, SYL_GLM_SLOT, block)) != 0) {
    dsup_free(block);
    return traced(rc);
  }
  *out = block;
  return 0;
}

int syl764(KelContext *ctx, SylGlmLeafModel **out) { return syl_glm_alloc_sub(ctx, -1, out); }

int syl763(KelContext *ctx, int32_t plant_capacity, SylGlmLeafModel **out) {
  *out = nullptr;
  // Without this test a negative capacity would be taken by syl_glm_alloc_sub as a request to use
  // the map.
  if (plant_capacity < 1) return DSUP_RAISE(387);
  return syl_glm_alloc_sub(ctx, plant_capacity, out);
}

// Looks up without creating: an absent slot, a foreign block, a stale model and a failed lookup
// all give 1 with out null.
int syl768(KelContext *ctx, SylGlmLeafModel **out) {
  *out = nullptr;
  int32_t present = 0;
  if (kel185(ctx->tree, SYL_GLM_SLOT, -1, &present) != 0 || !present) return 1;
  void *held = nullptr;
  if (kel183(ctx->tree, SYL_GLM_SLOT, &held) != 0) return 1;
  SylGlmLeafModel *m = syl_glm_get_struct_ptr(held);
  if (m == nullptr || syl762(m) != 0) return 1;
  *out = m;
  return 0;
}

// Leaf counts of 3, 1 and 4 give total 8 and largest 4. leaves may be null when just the two sums
// are wanted.
int syl_glm_init_leaves_sub(KelContext *ctx, int32_t count, const int32_t *plants, int32_t *leaves, int32_t *total,
                            int32_t *largest) {
  *total = 0;
  *largest = 0;
  return with_plants(ctx, [&] {
    for (int32_t j = 0; j < count; ++j) {
      int32_t n = 0;
      const int rc = leaf_count(ctx, plants[j], &n);
      if (rc != 0) return rc;
      if (leaves != nullptr) leaves[j] = n;
      *total += n;
      if (n > *largest) *largest = n;
    }
    return 0;
  });
}

namespace {

// The leaves of a kind-7 plant: its root, or the root's children in branch order, with their weights
// of evidence and the root rule's branch values.
int prepare_woe_plant(SylGlmLeafModel *m, int32_t j, int32_t plant, int32_t *at, uint8_t *marks) {
  KelContext *ctx = m->ctx;
  KelTrov *overview = nullptr;
  int rc = kel198(ctx->tree, &overview);
  if (rc != 0) return traced(rc);
  // Cleared as the values are about to be read afresh, so that syl762 reports the model current
  // until the mark is set again.
  overview->overview_flags &= ~kChangedMark;
  const int32_t o = syl_glm_leaves(m)[j];
  int32_t branches = 0;
  double iv = 0;
  const int32_t root_id = overview->root_id;
  rc = kel08b(ctx, plant, root_id, 0, 0, nullptr, nullptr, &branches, &iv, nullptr, m->leaf_values + *at, nullptr);
  if (rc != 0 && rc != 1) return traced(rc);
  // Code 1 is tolerated but leaves the summary at the "not computed" marker that syl775 put there.
  if (rc == 0) syl_glm_summaries(m)[j] = iv;
  KelNode *root = nullptr;
  KelNgen *s = nullptr;
  void *node = nullptr;
  if ((rc = KelTreeGetCapPtr(ctx->tree, root_id, -1, &node)) != 0) return traced(rc);
  root = static_cast<KelNode *>(node);
  if ((rc = kel160(root, &s)) != 0) return traced(rc);
  // A root that does not branch is itself the one leaf and takes one position.
  if (s->child_count <= 1) {
    m->leaf_ids[*at] = s->node_id;
    m->leaf_rule_values[*at] = 1.0;
    *at += 1;
  } else {
    const int32_t b = s->child_count;
    // Position at is followed by room for this plant's o leaves, so more branches than that would
    // write into the next plant's positions.
    if (b > o) return DSUP_RAISE(390);
    void *rule = nullptr;
    if ((rc = kel155(root, 3, 0, &rule)) != 0) return traced(rc);
    if ((rc = kel100(static_cast<KelRule *>(rule), b, m->leaf_rule_values + *at, nullptr, nullptr)) != 0 && rc != 1)
      return traced(rc);
    // The children of a node are numbered consecutively: first child 2 with three branches gives
    // leaves 2, 3 and 4.
    for (int32_t k = 0; k < b; ++k) m->leaf_ids[*at + k] = s->first_child_id + k;
    *at += b;
  }
  const int32_t v = overview->plant_variable;
  // Variables are numbered from 1 and marks from 0; a number outside the range is passed over.
  if (v >= 1 && v <= m->variable_capacity) marks[v - 1] = 1;
  return 0;
}

// The leaves of any other plant in walking order; split nodes mark their rules' inputs.
int prepare_plant(SylGlmLeafModel *m, int32_t *at, uint8_t *marks, int32_t limit) {
  KelContext *ctx = m->ctx;
  int32_t id = 0;
  for (;;) {
    KelNode *node = nullptr;
    // The id is both input and output: 0 starts the walk, each call moves on from the last node,
    // and 0 coming back ends it.
    int rc = kel540(ctx->tree, id, KEL_WALK_PRE, 0, &id, &node, nullptr);
    if (rc != 0) return traced(rc);
    if (id == 0) return 0;
    KelNgen *s = nullptr;
    if ((rc = kel160(node, &s)) != 0) return traced(rc);
    // A node with the leaf mark counts as a leaf even if it has children.
    if (s->child_count <= 0 || (s->ngen_flags & kLeafMark)) {
      if (*at >= limit) return DSUP_RAISE(390);
      m->leaf_ids[(*at)++] = s->node_id;
      continue;
    }
    void *rule = nullptr;
    int32_t input = 0;
    if ((rc = kel155(node, 3, 0, &rule)) != 0) return traced(rc);
    if ((rc = kel103(static_cast<KelRule *>(rule), nullptr, nullptr, &input, nullptr, nullptr, nullptr)) != 0)
      return traced(rc);
    if (input >= 1 && input <= m->variable_capacity) marks[input - 1] = 1;
  }
}

}  // namespace

// Needs the plant list to be set by syl777 or syl779. It counts the leaves, allocates arrays of
// exactly that length, fills them plant by plant, and collects the variables that the plants use.
// It can run again after the list changes, because the old arrays are released first.
int syl775(SylGlmLeafModel *p) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  KelContext *ctx = m->ctx;
  double marker = 0;
  std::memcpy(&marker, &kNotComputed, sizeof marker);
  for (int32_t j = 0; j < m->plant_capacity; ++j) syl_glm_summaries(m)[j] = marker;
  int32_t total = 0, largest = 0;
  rc = syl_glm_init_leaves_sub(ctx, m->plant_count, syl_glm_plants(m), syl_glm_leaves(m), &total, &largest);
  if (rc != 0) return rc;
  m->leaf_position_count = total;
  m->largest_leaf_count = largest;
  if (total == 0) return DSUP_RAISE(388);
  release(m->leaf_ids);
  release(m->leaf_values);
  release(m->leaf_rule_values);
  const bool woe = (m->flags & SYL_GLM_WOE) != 0;
  if ((m->leaf_ids = take<int32_t>(total)) == nullptr) return -374;
  if (woe && ((m->leaf_values = take<double>(total)) == nullptr || (m->leaf_rule_values = take<double>(total)) == nullptr))
    return -374;
  if (m->variable_capacity < 1) return DSUP_RAISE(388);
  uint8_t *marks = take<uint8_t>(m->variable_capacity);
  if (marks == nullptr) return -374;
  std::memset(marks, 0, static_cast<size_t>(m->variable_capacity));
  rc = with_plants(ctx, [&] {
    int32_t at = 0;
    for (int32_t j = 0; j < m->plant_count; ++j) {
      const int32_t plant = syl_glm_plants(m)[j];
      int r = kel559(ctx, plant);
      if (r != 0) return traced(r);
      r = woe ? prepare_woe_plant(m, j, plant, &at, marks) : prepare_plant(m, &at, marks, total);
      if (r != 0) return r;
      // The plant's leaves must fill exactly its positions (a count that disagrees with the walk
      // would shift every later plant's coefficients).
      int32_t start = 0;
      for (int32_t k = 0; k < j; ++k) start += syl_glm_leaves(m)[k];
      if (at != start + syl_glm_leaves(m)[j]) return DSUP_RAISE(390);
    }
    return 0;
  });
  if (rc == 0) {
    int32_t n = 0;
    // Reading the marks in order gives each variable once, in ascending number, however many
    // plants use it.
    for (int32_t v = 0; v < m->variable_capacity && rc == 0; ++v) {
      if (!marks[v]) continue;
      if (n >= m->variable_capacity) rc = DSUP_RAISE(379);
      else syl_glm_variables(m)[n++] = v + 1;
    }
    if (rc == 0) {
      m->model_variable_count = n;
      // Set last, so the flag is raised after the leaves and the variable list are both complete;
      // syl761 relies on it.
      m->flags |= SYL_GLM_PREPARED;
    }
  }
  dsup_free(marks);
  return rc;
}

int syl760(SylGlmLeafModel *p, int32_t *fitted) {
  *fitted = 0;
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  if (!(m->flags & SYL_GLM_FITTED)) return 1;
  *fitted = 1;
  return 0;
}

// Both flags are required, so a model of leaf dummies answers 1 even after syl775.
int syl761(SylGlmLeafModel *p, int32_t *ready) {
  *ready = 0;
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  const uint32_t need = SYL_GLM_PREPARED | SYL_GLM_WOE;
  if ((m->flags & need) != need) return 1;
  *ready = 1;
  return 0;
}

// The outputs are set even when the list is empty and the code is 1, so a caller can take the
// pointer, write plants into it and pass their number to syl777. The pointer leads into the
// model's block and ends with it.
int syl770(SylGlmLeafModel *p, int32_t *capacity, int32_t *count, int32_t **plants) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  if (capacity != nullptr) *capacity = m->plant_capacity;
  if (count != nullptr) *count = m->plant_count;
  if (plants != nullptr) *plants = syl_glm_plants(m);
  return m->plant_count == 0 ? 1 : 0;
}

// The list is empty, and the code 1, until syl775 has found the variables.
int syl771(SylGlmLeafModel *p, int32_t *capacity, int32_t *count, int32_t **variables) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  if (capacity != nullptr) *capacity = m->variable_capacity;
  if (count != nullptr) *count = m->model_variable_count;
  if (variables != nullptr) *variables = syl_glm_variables(m);
  return m->model_variable_count == 0 ? 1 : 0;
}

// Goes from variable to plant through the map and from plant to list position through
// position_map. Code 1 means the variable has no plant in this model; the outputs then hold their
// empty values, though plant may still name the one found.
int syl769(SylGlmLeafModel *p, int32_t variable, int32_t *position, int32_t *plant, int32_t *leaf_count,
           double **leaf_values, double *summary, double **leaf_rule_values) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  *position = kUnset;
  *leaf_count = 0;
  if (leaf_values != nullptr) *leaf_values = nullptr;
  if (leaf_rule_values != nullptr) *leaf_rule_values = nullptr;
  if (summary != nullptr) *summary = dsup_missing();
  int32_t found = -1;
  uint8_t flag = 0;
  if (m->map == nullptr || kelv05(m->map, variable, &found, &flag) != 0) found = -1;
  if (plant != nullptr) *plant = found;
  if (found < 0 || found > m->largest_plant || found >= m->position_map_size || m->position_map[found] == kUnset)
    return 1;
  const int32_t j = m->position_map[found];
  *position = j;
  *leaf_count = syl_glm_leaves(m)[j];
  // Leaves of all plants lie end to end, so a plant starts at the sum of the counts before it:
  // with counts 3, 1, 4 position 2 starts at 4. The arrays handed out belong to the model.
  int32_t first = 0;
  for (int32_t k = 0; k < j; ++k) first += syl_glm_leaves(m)[k];
  if (m->leaf_values != nullptr && leaf_values != nullptr) *leaf_values = m->leaf_values + first;
  if (m->leaf_rule_values != nullptr && leaf_rule_values != nullptr) *leaf_rule_values = m->leaf_rule_values + first;
  if (summary != nullptr) *summary = syl_glm_summaries(m)[j];
  return 0;
}

// Runs two counters: i over leaf positions and f over coefficients, where coefficient 0 is the
// intercept. A plant uses one coefficient with weights of evidence, otherwise one per leaf except
// its last. Dummies for leaf counts 3 and 2 thus use coefficients 1, 2 and 3. leaf_ids and weights
// need room for largest_leaf_count entries.
int syl_glm_score_sub(SylGlmLeafModel *p, const double *obs, int32_t *leaf_ids, double *weights,
                      const double *coefficients, int32_t leave_out, int32_t *per_plant_leaf, double *design,
                      double *eta_out) {
  int rc = 0;
  SylGlmLeafModel *m = checked(p, &rc);
  if (m == nullptr) return rc;
  KelContext *ctx = m->ctx;
  const bool woe = (m->flags & SYL_GLM_WOE) != 0;
  double eta = coefficients != nullptr ? coefficients[0] : 0.0;
  rc = with_plants(ctx, [&] {
    int32_t i = 0, f = 1;
    for (int32_t j = 0; j < m->plant_count; ++j) {
      const int32_t o = syl_glm_leaves(m)[j];
      // The plant left out adds nothing, but both counters must still pass over it or later plants
      // would read the wrong leaves and coefficients. A leave_out of -1 matches no plant.
      if (j == leave_out) {
        i += o;
        f += woe ? 1 : o - 1;
        continue;
      }
      int r = kel559(ctx, syl_glm_plants(m)[j]);
      if (r != 0) return traced(r);
      int32_t t = 1;
      if (o == 1) {
        leaf_ids[0] = m->leaf_ids[i];
        weights[0] = 1.0;
      } else if ((r = kel878(ctx, obs, 0, nullptr, m->largest_leaf_count, leaf_ids, weights, &t)) != 0) {
        return traced(r);
      }
      // An observation spread over several leaves has no single leaf to report.
      if (per_plant_leaf != nullptr) per_plant_leaf[j] = t == 1 ? leaf_ids[0] : kUnset;
      if (woe) {
        double v = 0;
        // The search resumes after the last match, so the ids from kel878 have to come in the same
        // order as the stored leaves. The term is the weighted sum of leaf values: 0.4 and -0.8
        // with weights 0.25 and 0.75 give -0.5.
        int32_t from = i;
        for (int32_t k = 0; k < t; ++k) {
          int32_t p2 = from;
          while (p2 < i + o && m->leaf_ids[p2] != leaf_ids[k]) ++p2;
          if (p2 >= i + o) break;
          v += m->leaf_values[p2] * weights[k];
          from = p2 + 1;
        }
        if (coefficients != nullptr) eta += coefficients[f] * v;
        // Here design is indexed by plant from 0, while the dummy branch indexes it by coefficient
        // from 1 and leaves design[0] untouched.
        if (design != nullptr) design[j] = v;
        f += 1;
      } else {
        int32_t k = 0;
        // The last leaf is the reference level: an observation wholly in it gets zeros throughout,
        // and a plant with one leaf adds no term. k moves on at a match alone, which again needs
        // both id lists in the same order.
        for (int32_t p2 = i; p2 < i + o - 1; ++p2) {
          double v = 0;
          if (k < t && leaf_ids[k] == m->leaf_ids[p2]) v = weights[k++];
          if (coefficients != nullptr) eta += coefficients[f] * v;
          if (design != nullptr) design[f] = v;
          f += 1;
        }
      }
      i += o;
    }
    return 0;
  });
  if (rc != 0) return rc;
  if (eta_out != nullptr) *eta_out = eta;
  return 0;
}

// Scores with the model's own parameters and no plant left out; the unnamed argument is ignored.
// While parameters is null, eta stays 0 and the probability is 0.5.
int syl776(SylGlmLeafModel *m, const double *obs, int32_t, int32_t *leaf_ids, double *weights,
           int32_t *per_plant_leaf, double *design, double *probability) {
  SylGlmLeafModel *g = syl_glm_get_struct_ptr(m);
  if (g == nullptr) return DSUP_RAISE(390);
  double eta = 0;
  const int rc = syl_glm_score_sub(g, obs, leaf_ids, weights, g->parameters, -1, per_plant_leaf, design, &eta);
  if (rc != 0) return rc;
  if (probability != nullptr) *probability = syl_glm_probability(eta);
  return 0;
}
