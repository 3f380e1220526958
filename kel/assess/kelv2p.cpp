// The model variable map: the plant of each variable, the list of variables with a plant, their
// in-use flags, and its rebuilding and completion from the plants of the model.
#define DSUP_MODULE "kelv2p"
#include "kel/assess/kelv2p.h"

#include <cstring>

#include "kel/rules/kelnlib.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr uint32_t ONLY_NONTRIVIAL = 0x40;  // flag_word5: a plant counts only with a split root
constexpr int32_t ROLE_INPUT = 7;

// Rounds up to a multiple of 8, so 20 becomes 24.
int64_t r8(int64_t n) { return (n + 7) / 8 * 8; }
constexpr int64_t FIXED = static_cast<int64_t>((sizeof(KelModelVariableMap) + 7) / 8 * 8);

// The arrays are found through byte offsets from the start of the map, not pointers, so the block
// stays usable at another address.
int32_t *plant_of(KelModelVariableMap *m) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(m) + m->plant_of);
}
int32_t *next_of(KelModelVariableMap *m) { return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(m) + m->next_of); }
uint8_t *varflags(KelModelVariableMap *m) { return reinterpret_cast<uint8_t *>(m) + m->varflags; }

// Sets the offsets and returns the size of the whole block. With 5 variables the plants start at
// FIXED, the links at FIXED + 24, the flags at FIXED + 48, and the block takes FIXED + 56 bytes. A
// negative count is treated as 0.
int64_t layout(KelModelVariableMap *m, int32_t nvar) {
  const int64_t n = nvar > 0 ? nvar : 0;
  m->nvar = static_cast<int32_t>(n);
  m->vec_base = FIXED;
  m->plant_of = FIXED;
  m->next_of = FIXED + r8(4 * n);
  m->varflags = FIXED + 2 * r8(4 * n);
  return FIXED + 2 * r8(4 * n) + r8(n);
}

bool in_range(const KelModelVariableMap *m, int32_t i) { return i >= 1 && i <= m->nvar; }

// nused is the number of variables with bit 1 set, so it goes up only when the bit was clear;
// marking a variable twice counts once.
void set_used(KelModelVariableMap *m, int32_t i) {
  uint8_t &f = varflags(m)[i - 1];
  if (!(f & 1)) ++m->nused;
  f |= 1;
}

// Runs fn() with the current plant saved and restored.
template <class Fn>
int keeping_plant(KelContext *ctx, Fn fn) {
  int rc = kel55c(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = fn();
  // The plant is restored even when fn failed, and the error of fn takes precedence over one from
  // restoring.
  const int back = kel55d(ctx);
  if (rc == 0 && back != 0) rc = DSUP_TRACE(back);
  return rc;
}

// Makes the plant current before reading its overview, so callers run inside keeping_plant.
int plant_overview(KelContext *ctx, int32_t plant, KelTrov **ov) {
  int rc = kel559(ctx, plant);
  if (rc == 0) rc = kel198(ctx->tree, ov);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Whether a plant's root counts as in use.
int counted(KelContext *ctx, const KelTrov *ov, bool *yes) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  *yes = true;
  if (!(g->flag_word5 & ONLY_NONTRIVIAL)) return 0;
  rc = kel_v2p_abnormal_if_trivial(ctx->tree, ov->root_id);
  if (rc < 0) return rc;
  *yes = rc == 0;
  return 0;
}

}  // namespace

// Declares m and returns from the enclosing function on a bad map. It expands to two statements,
// so it needs a braced block and a function that returns int.
#define V2P(m, p)                                   \
  KelModelVariableMap *m = kel_v2p_get_ptr(p);      \
  if (m == nullptr) return DSUP_RAISE(390)

// Tells a wrong block from a null one only by the code given to wradle; the caller sees null for
// both.
KelModelVariableMap *kel_v2p_get_ptr(void *map) {
  if (map == nullptr) {
    wradle(0xC012C187u);
    return nullptr;
  }
  auto *m = static_cast<KelModelVariableMap *>(map);
  if (m->header.type_tag != KEL_V2P_TAG) {
    wradle(0xC012C18Cu);
    return nullptr;
  }
  return m;
}

// Without a block the layout goes into a scratch map and only the size is of interest. With one,
// its offsets are set but the arrays are not initialised.
int kel_v2p_init_struct(void *block, int32_t nvar, int64_t *bytes) {
  KelModelVariableMap scratch{};
  const int64_t n = layout(block != nullptr ? static_cast<KelModelVariableMap *>(block) : &scratch, nvar);
  if (bytes != nullptr) *bytes = n;
  return 0;
}

int kelv00(int32_t nvar, int64_t *bytes) { return kel_v2p_init_struct(nullptr, nvar, bytes); }

// Resets the list, the plants and the flags of the variables. plantcursor and the map's own flags
// are not touched, which kelv03 and kelv06 depend on across rebuilds.
int kel_v2p_init_struct_members(KelModelVariableMap *map) {
  V2P(m, map);
  m->nlisted = 0;
  // -1 means that no variable has a plant; -2 is kept for a maximum that kelv04 has to find again.
  m->highplant = -1;
  m->engine_state = -2;
  m->firstvar = m->lastvar = -1;
  m->nused = 0;
  for (int32_t i = 0; i < m->nvar; ++i) {
    plant_of(m)[i] = -1;
    next_of(m)[i] = -1;
    varflags(m)[i] = 0;
  }
  return 0;
}

// The block may be larger than needed; all of it is zeroed and its full size recorded. The order
// is fixed: the offsets are written after the zeroing, and the tag has to be in place before the
// members are set, since that step checks it.
int kelv01(void *block, int64_t bytes, int32_t nvar) {
  if (block == nullptr) return DSUP_RAISE(388);
  int64_t need = 0;
  kelv00(nvar, &need);
  if (bytes < need) return DSUP_RAISE(388);
  std::memset(block, 0, static_cast<size_t>(bytes));
  int rc = kel901(block, KEL_V2P_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *m = static_cast<KelModelVariableMap *>(block);
  m->header.byte_length = static_cast<uint64_t>(bytes);
  layout(m, nvar);
  return kel_v2p_init_struct_members(m);
}

// Returns the map already held by the tree if there is one, so repeated calls give the same map.
// `out` is cleared first and stays null on failure.
int KelV2pAllocAndInit(KelContext *ctx, KelModelVariableMap **out) {
  if (out != nullptr) *out = nullptr;
  void *cap = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_VARIABLE_MAP, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0 && cap != nullptr) {
    V2P(m, cap);
    if (out != nullptr) *out = m;
    return 0;
  }
  int32_t nvar = 0;
  if ((rc = kel660(ctx->variable_set, 7, &nvar)) != 0) return DSUP_TRACE(rc);  // 7: every variable
  int64_t bytes = 0;
  kelv00(nvar, &bytes);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  if ((rc = kelv01(block, bytes, nvar)) == 0) {
    rc = kel189(ctx->tree, KEL_SLOT_VARIABLE_MAP);
    // After -374 the slot is requested once more, provided kel750 succeeded; a second failure is
    // final.
    if (rc == -374 && (rc = kel750(ctx, 0, 50)) == 0) rc = kel189(ctx->tree, KEL_SLOT_VARIABLE_MAP);
    if (rc == 0 || rc == 1) rc = kel190(ctx->tree, KEL_SLOT_VARIABLE_MAP, block);
  }
  if (rc != 0) {
    // The block is still owned here as long as it has not been stored in the tree.
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  if (out != nullptr) *out = static_cast<KelModelVariableMap *>(block);
  return 0;
}

// Gives a variable a plant, or takes it away with a negative one, and keeps the linked list in
// step. New variables go to the end; a change from one plant to another keeps the place in the
// list.
int kelv13(KelModelVariableMap *map, int32_t i, int32_t plant) {
  V2P(m, map);
  if (!in_range(m, i)) return DSUP_RAISE(323);
  const int32_t old = plant_of(m)[i - 1];
  if (old == plant) return 0;
  int32_t *next = next_of(m);
  if (old < 0 && plant >= 0) {
    ++m->nlisted;
    if (m->lastvar > 0) next[m->lastvar - 1] = i;
    if (m->firstvar <= 0) m->firstvar = i;
    m->lastvar = i;
  } else if (old >= 0 && plant < 0) {
    int32_t before = -1;
    if (m->firstvar == i) {
      m->firstvar = next[i - 1];
    } else {
      // The links run forward only, so the predecessor has to be searched from the front.
      for (int32_t v = m->firstvar; v > 0; v = next[v - 1])
        if (next[v - 1] == i) {
          before = v;
          break;
        }
      if (before > 0) next[before - 1] = next[i - 1];
    }
    // If the variable was also the first, `before` is still -1 and the list ends up empty.
    if (m->lastvar == i) m->lastvar = before;
    next[i - 1] = -1;
    --m->nlisted;
  }
  // A higher plant becomes the new maximum at once. When the holder of the maximum moves lower,
  // the next highest is unknown: with maximum 5, changing that variable to plant 3 stores -2, and
  // kelv04 searches when asked.
  if (m->highplant != -2 && (m->highplant < plant || m->highplant == old))
    m->highplant = m->highplant < plant ? plant : -2;
  plant_of(m)[i - 1] = plant;
  return 0;
}

int kelv04(KelModelVariableMap *map, int32_t *listed, int32_t *highplant, int32_t *engine_state, int32_t *used) {
  V2P(m, map);
  if (m->highplant == -2) {
    int32_t h = -1;
    for (int32_t i = 0; i < m->nvar; ++i)
      if (plant_of(m)[i] > h) h = plant_of(m)[i];
    m->highplant = h;
  }
  if (listed != nullptr) *listed = m->nlisted;
  if (highplant != nullptr) *highplant = m->highplant;
  if (engine_state != nullptr) *engine_state = m->engine_state;
  if (used != nullptr) *used = m->nused;
  return 0;
}

int kelv05(void *map, int32_t i, int32_t *plant, uint8_t *flags) {
  V2P(m, map);
  if (!in_range(m, i)) return DSUP_RAISE(323);
  if (plant != nullptr) *plant = plant_of(m)[i - 1];
  if (flags != nullptr) *flags = varflags(m)[i - 1];
  return 0;
}

// Steps through the list: an i below 1 gives the first variable, and each result is passed back in
// for the next. Returns 1 at the end, with `next` at INT32_MIN if the list is empty. Unlisting
// variable i before stepping on from it ends the walk, since kelv13 resets its link.
int kelv07(KelModelVariableMap *map, int32_t i, int32_t *next, int32_t *plant, uint8_t *flags) {
  V2P(m, map);
  int32_t n = -1;
  if (i < 1) {
    n = m->firstvar;
  } else {
    if (!in_range(m, i)) return DSUP_RAISE(323);
    n = next_of(m)[i - 1];
  }
  if (n > 0 && in_range(m, n)) {
    if (next != nullptr) *next = n;
    if (plant != nullptr) *plant = plant_of(m)[n - 1];
    if (flags != nullptr) *flags = varflags(m)[n - 1];
    return 0;
  }
  if (next != nullptr) *next = i < 1 ? INT32_MIN : n;
  if (plant != nullptr) *plant = INT32_MIN;
  return 1;
}

int kelv09(KelModelVariableMap *map, int32_t i, uint8_t bits) {
  V2P(m, map);
  if (!in_range(m, i)) return DSUP_RAISE(323);
  uint8_t &f = varflags(m)[i - 1];
  // Only bit 1 is counted in nused, and only when it was really set; the other bits are cleared
  // without bookkeeping.
  if ((bits & 1) && (f & 1)) --m->nused;
  f = static_cast<uint8_t>(f & ~bits);
  return 0;
}

int kelv10(KelModelVariableMap *map, int32_t i, uint8_t bits) {
  V2P(m, map);
  if (!in_range(m, i)) return DSUP_RAISE(323);
  uint8_t &f = varflags(m)[i - 1];
  if ((bits & 1) && !(f & 1)) ++m->nused;
  f |= bits;
  return 0;
}

int kelv12(KelModelVariableMap *map, int32_t value) {
  V2P(m, map);
  m->engine_state = value;
  return 0;
}

// Returns 1 for a root that is absent, ghost, pruned or childless, 0 for one with a split, and a
// negative code on failure.
int kel_v2p_abnormal_if_trivial(KelTree *tree, int32_t id) {
  void *cap = nullptr;
  int rc = KelTreeGetCapPtr(tree, id, -1, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || cap == nullptr) return 1;
  KelNgen *x = nullptr;
  if ((rc = kel160(static_cast<KelNode *>(cap), &x)) != 0) return DSUP_TRACE(rc);
  return (x->ngen_flags & (KEL_NGEN_GHOST | KEL_NGEN_PRUNED)) || x->child_count <= 0 ? 1 : 0;
}

// Rebuilds the map from the plants in rising order. If two plants carry the same variable, the
// later one is kept: variable 4 on plants 1 and 3 ends up with 3, listed and counted once.
int kelv02(KelContext *ctx, KelModelVariableMap *map) {
  V2P(m, map);
  kel_v2p_init_struct_members(m);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  return keeping_plant(ctx, [&]() {
    for (int32_t p = 0; p < g->plant_count; ++p) {
      KelTrov *ov = nullptr;
      int r = plant_overview(ctx, p, &ov);
      if (r != 0) return r;
      const int32_t v = ov->plant_variable;
      if (ov->root_id <= 0 || v <= 0 || !in_range(m, v)) continue;
      if ((r = kelv13(m, v, p)) != 0) return r;
      bool yes = false;
      if ((r = counted(ctx, ov, &yes)) != 0) return r;
      if (yes) set_used(m, v);
    }
    return 0;
  });
}

// Finds a plant without a variable: 0 with its number, 1 if there is none. The cursor moves past
// occupied plants only, so the same free plant is returned until the caller assigns it a variable.
int kelv06(KelContext *ctx, KelModelVariableMap *map, int32_t *plant) {
  V2P(m, map);
  if (plant != nullptr) *plant = -1;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int found = 1;
  rc = keeping_plant(ctx, [&]() {
    for (int32_t p = m->plantcursor > 0 ? m->plantcursor : 0; p < g->plant_count; ++p) {
      KelTrov *ov = nullptr;
      int r = plant_overview(ctx, p, &ov);
      if (r != 0) return r;
      if (ov->plant_variable > 0) {
        m->plantcursor = p + 1;
        continue;
      }
      if (plant != nullptr) *plant = p;
      found = 0;
      void *cap = nullptr;
      if (ov->root_id > 0 && (r = KelTreeGetCapPtr(ctx->tree, ov->root_id, p, &cap)) < 0) return DSUP_TRACE(r);
      // The overview names a root that the lookup does not find, so kel530 is called for that node
      // before the plant is handed out.
      if (ov->root_id > 0 && r != 0) {
        KelNode *root = nullptr;
        if ((r = kel530(ctx, ov->root_id, 0, p, 0, 0, &root)) != 0) return DSUP_TRACE(r);
      }
      return 0;
    }
    return 0;
  });
  if (rc != 0) return rc;
  return found;
}

// Rebuilds the map and, the first time, gives each input without a plant one of its own. If inputs
// 2, 5 and 8 exist, 2 has plant 0 and plant 1 is free, then 5 takes plant 1 and 8 gets a plant
// from kel55a. These plants are listed but not marked as in use.
int kelv03(KelContext *ctx, KelModelVariableMap *map) {
  V2P(m, map);
  int rc = kelv02(ctx, m);
  // The bit outlives the reset in kelv02, so later calls stop after the rebuild.
  if (rc != 0 || (m->flags & 1)) return rc;
  m->flags |= 1;
  return keeping_plant(ctx, [&]() {
    bool may_be_free = true;
    for (int32_t k = 0;; ++k) {
      int32_t v = 0;
      int r = kel652(ctx->variable_set, ROLE_INPUT, k, &v);  // the k-th input from 0; 1 past the last
      if (r == 1) break;
      if (r != 0) return DSUP_TRACE(r);
      if (!in_range(m, v) || plant_of(m)[v - 1] >= 0) continue;
      int32_t p = -1;
      if (may_be_free) {
        r = kelv06(ctx, m, &p);
        if (r < 0) return r;
        if (r == 1) {
          // Once the search comes back empty, the remaining inputs go straight to kel55a without
          // scanning the plants again.
          may_be_free = false;
          p = -1;
        }
      }
      if (p < 0) {
        if ((r = kel55a(ctx, &p)) != 0) return DSUP_TRACE(r);
      }
      KelTrov *ov = nullptr;
      if ((r = plant_overview(ctx, p, &ov)) != 0) return r;
      // This entry makes kelv06 pass over the plant next time and lets kelv02 find the variable
      // again on a rebuild.
      ov->plant_variable = v;
      if ((r = kelv13(m, v, p)) != 0) return r;
    }
    return 0;
  });
}

// Recomputes bit 1 alone; plants, list and other bits stay. It is cleared for all variables,
// listed or not, so nused can start from 0.
int kelv08(KelContext *ctx, KelModelVariableMap *map) {
  V2P(m, map);
  for (int32_t i = 0; i < m->nvar; ++i) varflags(m)[i] = static_cast<uint8_t>(varflags(m)[i] & ~1u);
  m->nused = 0;
  return keeping_plant(ctx, [&]() {
    for (int32_t v = m->firstvar; v > 0; v = next_of(m)[v - 1]) {
      KelTrov *ov = nullptr;
      int r = plant_overview(ctx, plant_of(m)[v - 1], &ov);
      if (r != 0) return r;
      if (ov->root_id <= 0) continue;
      bool yes = false;
      if ((r = counted(ctx, ov, &yes)) != 0) return r;
      if (yes) set_used(m, v);
    }
    return 0;
  });
}

// Sets the given bits for listed variables whose plant has at least two leaves and clears them for
// the rest. Going through kelv09 and kelv10 keeps nused right when bit 1 is among them.
int kelv11(KelContext *ctx, KelModelVariableMap *map, uint8_t bits) {
  V2P(m, map);
  return keeping_plant(ctx, [&]() {
    for (int32_t v = m->firstvar; v > 0; v = next_of(m)[v - 1]) {
      int r = kel559(ctx, plant_of(m)[v - 1]);
      if (r != 0) return DSUP_TRACE(r);
      int32_t nodes = 0, leaves = 0;
      if ((r = kel962(ctx, &nodes, &leaves)) != 0) return DSUP_TRACE(r);
      r = leaves < 2 ? kelv09(m, v, bits) : kelv10(m, v, bits);
      if (r != 0) return r;
    }
    return 0;
  });
}
