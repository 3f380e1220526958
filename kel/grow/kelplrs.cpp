// Store of penalised logistic regression capsules (tree slot -18): capsules filed under keys of
// input variable numbers (none, one or two), found through a product hash with chains, and the
// capsule of the run's current input pair used for scoring.
#define DSUP_MODULE "kelplrs"
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/data/kelsort.h"
#include "kel/grow/kelplr.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltree.h"

namespace {

// The tag is tested before any other field of the block is read. The line number is passed in from
// KELPLRS_GET, so the raised condition carries the position of the calling function, not of this
// helper.
KelPlrStore *store_ptr(KelPlrStore *s, int line) {
  if (s == nullptr || s->header.type_tag != KEL_PLRS_TAG) {
    dsup_raise(390, DSUP_MODULE, line);
    return nullptr;
  }
  return s;
}
// Declares s in the calling function and leaves that function with -390 on a bad store, so it must
// stand as a statement of its own in a function that returns int.
#define KELPLRS_GET(s, p)                     \
  KelPlrStore *s = store_ptr((p), __LINE__); \
  if (s == nullptr) return -390

// The table lies in the same block as the fixed part, table_offset bytes from its start, so the
// offset must be set before this is called.
KelPlrStoreSlot *slots(KelPlrStore *s) {
  return reinterpret_cast<KelPlrStoreSlot *>(reinterpret_cast<char *>(s) + s->table_offset);
}

int64_t fixed_bytes() { return static_cast<int64_t>(kel731(sizeof(KelPlrStore))); }

bool free_slot(const KelPlrStoreSlot &slot) { return slot.capsule == nullptr; }

// A key of two parts whose second is below 1 stands for the first part alone.
int32_t effective_length(int32_t n, const int32_t *key) { return (n == 2 && key[1] < 1) ? 1 : n; }

}  // namespace

// The product does not depend on the order of the key's parts. Key {7, 12} in a table of 30 gives
// 84 % 30 = 24. The multiplication is unsigned so that it wraps; {50000, 50000} wraps to
// -1794967296 as a signed number, and % keeps the sign, giving -6. Callers must test for a
// negative home before indexing.
int32_t kel_plrs_home(int32_t n, const int32_t *key, int32_t size) {
  if (n <= 0 || size <= 0) return 0;
  uint32_t product = 1;
  for (int32_t i = 0; i < n; ++i) product *= static_cast<uint32_t>(key[i]);
  return static_cast<int32_t>(product) % size;
}

// Three slots of 32 bytes are planned per expected capsule: 10 capsules take 30 slots, 960 bytes
// beyond the fixed part. The upper limit on expected keeps 3 * expected within 32 bits.
int KelPlrStoreBytesNeeded(int32_t expected, int64_t *bytes) {
  if (expected < 1 || expected > INT32_MAX / 3) return DSUP_RAISE(388);
  if (bytes != nullptr) *bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(fixed_bytes() + 32LL * 3 * expected)));
  return 0;
}

int KelPlrStoreInit(void *block, int32_t expected, int64_t length) {
  int64_t need = 0;
  int rc = KelPlrStoreBytesNeeded(expected, &need);
  if (rc != 0) return DSUP_TRACE(rc);
  if (block == nullptr || length < need) return DSUP_RAISE(388);
  std::memset(block, 0, static_cast<size_t>(fixed_bytes()));
  auto *s = static_cast<KelPlrStore *>(block);
  s->table_size = 3 * expected;
  s->table_offset = fixed_bytes();
  KelPlrStoreSlot *t = slots(s);
  // The slots are set one by one because 0 is a valid slot index: the end of a chain has to be
  // INT32_MIN, which zeroed memory would not give.
  for (int32_t i = 0; i < s->table_size; ++i) t[i] = KelPlrStoreSlot{nullptr, INT32_MIN, nullptr, INT32_MIN};
  if ((rc = kel901(block, KEL_PLRS_TAG)) != 0) return DSUP_TRACE(rc);
  s->header.byte_length = static_cast<uint64_t>(length);
  return 0;
}

int KelPlrStoreAlloc(KelContext *ctx, int32_t expected, KelPlrStore **out) {
  if (ctx == nullptr || ctx->tree == nullptr) return DSUP_RAISE(388);
  int64_t bytes = 0;
  int rc = KelPlrStoreBytesNeeded(expected, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  void *old = nullptr;
  rc = kel183(ctx->tree, KEL_SLOT_PLR, &old);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0 && old != nullptr) {
    // The tree slot is emptied before the old block is freed, so the tree does not hold a pointer
    // to released memory if a later step fails.
    if ((rc = kel190(ctx->tree, KEL_SLOT_PLR, nullptr)) != 0) return DSUP_TRACE(rc);
    dsup_free(old);
  }
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  if ((rc = KelPlrStoreInit(block, expected, bytes)) != 0) {
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  int32_t present = 0;
  rc = kel185(ctx->tree, KEL_SLOT_PLR, -1, &present);
  if (rc < 0) {
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  // An answer of 1 from kel185 selects the storing call of the context; otherwise the block goes
  // in through kel190, as the null did above. On failure the new block is freed here, and the
  // caller has nothing to release.
  rc = rc == 1 ? kel_ctx_store_in_slot(ctx, KEL_SLOT_PLR, block) : kel190(ctx->tree, KEL_SLOT_PLR, block);
  if (rc != 0) {
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  if (out != nullptr) *out = static_cast<KelPlrStore *>(block);
  return 0;
}

// The store keeps the capsule's pointer but its own copy of the key. Keys are not compared with
// those already filed: a pair registered twice takes two slots, and a lookup meets the earlier one
// first.
int KelPlrStoreRegister(KelPlrStore *store, int32_t n, const int32_t *key, KelPlrCapsule *cap) {
  KELPLRS_GET(s, store);
  if (n < 0 || (n > 0 && key == nullptr) || cap == nullptr) return DSUP_RAISE(388);
  const int32_t S = s->table_size;
  KelPlrStoreSlot *t = slots(s);
  const int32_t home = kel_plrs_home(n, key, S);
  // A key whose 32-bit product is negative has no home slot: it could never be found again.
  if (home < 0) return DSUP_RAISE(388);
  int32_t target = home;
  if (!free_slot(t[home])) {
    int32_t last = home;
    // A probed slot may be the home of another key, so chains can run together; the new slot is
    // linked at the end of whatever chain passes through home.
    for (int32_t steps = 0; t[last].next != INT32_MIN && steps < S; ++steps) last = t[last].next;
    // Probe from the home slot in steps of 3907; at most S probes, then (a table size that is a
    // multiple of the step revisits too few slots) the first free slot in order; none: full.
    target = INT32_MIN;
    int32_t g = home;
    for (int32_t probes = 0; probes < S; ++probes) {
      // Widened to 64 bits because the sum can pass INT32_MAX in a large table. With S = 30 and
      // home 24 the first probe is (24 + 3907) % 30 = 1.
      g = static_cast<int32_t>((static_cast<int64_t>(g) + KEL_PLRS_PROBE_STEP) % S);
      if (free_slot(t[g])) {
        target = g;
        break;
      }
    }
    for (int32_t i = 0; target == INT32_MIN && i < S; ++i)
      if (free_slot(t[(home + i) % S])) target = (home + i) % S;
    if (target == INT32_MIN) return DSUP_RAISE(379);
    t[last].next = target;
  }
  int32_t *copy = nullptr;
  if (n > 0) {
    const int64_t bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(4LL * n)));
    copy = static_cast<int32_t *>(dsup_alloc(bytes));
    if (copy == nullptr) {
      if (target != home) {  // undo the link made above
        // The target was free until now, so just one link leads to it, and clearing that link
        // restores the chain.
        for (int32_t i = 0; i < S; ++i)
          if (t[i].next == target) t[i].next = INT32_MIN;
      }
      return DSUP_NOMEM(bytes);
    }
    std::memcpy(copy, key, static_cast<size_t>(n) * 4);
    // The copy is put in order by kel803, while KelPlrStoreGet compares parts as given: a pair
    // must be looked up in the stored order.
    if (n > 1) kel803(n, copy, nullptr);
  }
  // Nothing can fail from here on. A non-null capsule is what marks the slot as taken.
  t[target].capsule = cap;
  t[target].key_length = n;
  t[target].key = copy;
  s->registered += 1;
  return 0;
}

// Returns 0 when found, 1 when absent and a negative code on error; both outputs are reset first,
// so they hold no stale values in the last two cases.
int KelPlrStoreGet(KelPlrStore *store, int32_t n, const int32_t *key, int32_t *slot, KelPlrCapsule **cap) {
  KELPLRS_GET(s, store);
  KelPlrStoreSlot *t = slots(s);
  if (slot != nullptr) *slot = INT32_MIN;
  if (cap != nullptr) *cap = nullptr;
  if (n <= 0) {
    if (t[0].capsule == nullptr) return 1;
    if (slot != nullptr) *slot = 0;
    if (cap != nullptr) *cap = t[0].capsule;
    return 0;
  }
  if (key == nullptr) return DSUP_RAISE(388);
  // A lookup of {5, 0} thus becomes a lookup of {5}.
  n = effective_length(n, key);
  const int32_t home = kel_plrs_home(n, key, s->table_size);
  if (home < 0) return 1;
  // The step count bounds the walk should the links form a loop.
  for (int32_t i = home, steps = 0; i != INT32_MIN && steps <= s->table_size; i = t[i].next, ++steps) {
    if (t[i].capsule == nullptr || t[i].key_length != n) continue;
    if (std::memcmp(t[i].key, key, static_cast<size_t>(n) * 4) != 0) continue;
    if (slot != nullptr) *slot = i;
    if (cap != nullptr) *cap = t[i].capsule;
    return 0;
  }
  return 1;
}

// Start with a negative previous and pass back the slot received until 1 is returned. The order is
// that of the table, not of registration, and the key returned is the store's own array.
int KelPlrStoreGetNext(KelPlrStore *store, int32_t previous, int32_t *slot, int32_t *key_length, int32_t **key,
                       KelPlrCapsule **cap) {
  KELPLRS_GET(s, store);
  KelPlrStoreSlot *t = slots(s);
  for (int32_t i = previous < 0 ? 0 : previous + 1; i < s->table_size; ++i) {
    if (t[i].capsule == nullptr) continue;
    if (slot != nullptr) *slot = i;
    if (key_length != nullptr) *key_length = t[i].key_length;
    if (key != nullptr) *key = t[i].key;
    if (cap != nullptr) *cap = t[i].capsule;
    return 0;
  }
  if (slot != nullptr) *slot = INT32_MIN;
  if (key_length != nullptr) *key_length = INT32_MIN;
  if (key != nullptr) *key = nullptr;
  if (cap != nullptr) *cap = nullptr;
  return 1;
}

int KelPlrStoreScore(KelContext *ctx, KelPlrStore *store, const double *priors, const double *values,
                     double *posterior, double *raw) {
  KELPLRS_GET(s, store);
  if (ctx == nullptr) return DSUP_RAISE(388);
  const int32_t a = ctx->input_pair[0], b = ctx->input_pair[1];
  KelPlrCapsule *cap = nullptr;
  int rc = 0;
  if (a < 1) {
    rc = KelPlrStoreGet(s, 0, nullptr, nullptr, &cap);
  } else if (b >= 1) {
    // The smaller variable goes first, so input pairs (9, 4) and (4, 9) both look up {4, 9}.
    const int32_t key[2] = {a < b ? a : b, a < b ? b : a};
    rc = KelPlrStoreGet(s, 2, key, nullptr, &cap);
  } else {
    rc = KelPlrStoreGet(s, 1, &a, nullptr, &cap);
  }
  if (rc < 0) return DSUP_TRACE(rc);
  // No capsule for the current inputs is reported as 1, not as an error, and the output arrays are
  // left untouched.
  if (rc == 1 || cap == nullptr) return 1;
  rc = KelPlrCapScore(ctx, cap, priors, values, posterior, raw);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

int KelPlrStoreGetInfo(KelPlrStore *store, int32_t *registered, int32_t *size) {
  KELPLRS_GET(s, store);
  if (registered != nullptr) *registered = s->registered;
  if (size != nullptr) *size = s->table_size;
  return 0;
}

int KelPlrStoreSetMemr(KelPlrStore *store, int32_t count, KelMemr *memr) {
  KELPLRS_GET(s, store);
  // Just the pointer is kept; a pointer set earlier is overwritten without being freed.
  s->linked_rule_count = count;
  s->linked_rules = memr;
  return 0;
}

int KelPlrStoreGetMemr(KelPlrStore *store, int32_t *count, KelMemr **memr) {
  KELPLRS_GET(s, store);
  if (count != nullptr) *count = s->linked_rule_count;
  if (memr != nullptr) *memr = s->linked_rules;
  return 0;
}
