// Readers of the leaf-model store of a saved model: the store's head (-27), its linked rule
// memory (-28), one leaf model (-29) and the key under which the store holds it (-30).
#define DSUP_MODULE "kelminl"
#include <climits>
#include <cstdio>
#include <cstring>

#include "kel/grow/kelplr.h"
#include "kel/rules/kelmemr.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmini.h"
#include "kel/tree/kelctx.h"
#include "kel/vars/kelvars.h"

namespace {

// Sizes the key array on the stack in kel_min_plr_model_x, so the count test there must use this
// same constant.
constexpr int32_t kKeyCapacity = 12;
// A store sized for more models than this is asked before its rows: a table of rows cannot hold
// them anyway without thousands of rows each.
constexpr double kStoreModels = 65536;

bool present(double x) { return !wzmis(x); }
// The upper bound keeps the later cast to int32_t in range. A fraction passes and is cut by that
// cast: 2.7 is read as 2.
bool count(double x) { return present(x) && x >= 0 && x <= kIdLimit; }

// The leaf-model read state kept in the reader state: the store, its branch limit, the model the
// last -29 group made (in the reserved words).
KelPlrStore *store_of(KelModelReadState *s) { return static_cast<KelPlrStore *>(s->leaf_store); }
// The pointer's bytes are copied out of the reserved words, because those words need not have a
// pointer's type or alignment. Null means that no model is waiting for its key.
KelPlrCapsule *current_model(KelModelReadState *s) {
  KelPlrCapsule *cap = nullptr;
  std::memcpy(&cap, &s->reserved[2], sizeof cap);
  return cap;
}
void set_current_model(KelModelReadState *s, KelPlrCapsule *cap) { std::memcpy(&s->reserved[2], &cap, sizeof cap); }

// Any nonzero code is traced here, the end of the rows included, so callers hand the result on
// without tracing it again. The call overwrites row and label: a value needed later must be copied
// out first.
int next(KelDataSetReader *source, double *row, char *label) {
  int rc = kel_min_next(source, row, label);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// A variable named by text rows (1 to 32 bytes).
int variable(KelContext *ctx, KelDataSetReader *source, double *row, char *label, int32_t *v) {
  if (!present(row[2]) || row[2] == 0 || row[2] > 32) return DSUP_RAISE(302);
  char name[32];
  int32_t length = 0;
  // The text starts in the row already read, so the caller must have moved to it. A 32-byte name
  // does not fit one 16-byte label, hence the source is passed too.
  int rc = kel302(source, row, label, 32, name, &length);
  if (rc != 0) return DSUP_TRACE(rc);
  if (length < 1) return DSUP_RAISE(302);
  // A negative result is an error of the lookup and keeps its code; a positive one turns into 302,
  // so a model naming an unresolved variable is refused.
  if ((rc = kel651(ctx->variable_set, length, name, v)) != 0) return rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(302);
  return 0;
}

// A count of 0 still asks for one element, so callers can take null to mean out of memory. The
// size is worked out in 64 bits.
int32_t *ints(int64_t n) { return static_cast<int32_t *>(dsup_alloc(static_cast<int64_t>(sizeof(int32_t)) * (n > 0 ? n : 1))); }

}  // namespace

// Clears the leaf-model state before the first test, so a refused head leaves no store of an
// earlier read behind. This group has to come before the other three, which give 302 while the
// store is null.
int kel_min_plr_begin(KelContext *ctx, KelDataSetReader *source, double *row, char *label, KelModelReadState *s) {
  s->leaf_store = nullptr;
  s->leaf_store_count = 0;
  s->leaf_store_used = 0;
  set_current_model(s, nullptr);
  if (!count(row[1]) || !count(row[2])) return DSUP_RAISE(302);
  if (row[1] > kStoreModels) return DSUP_RAISE(302);
  KelPlrStore *store = nullptr;
  int rc = KelPlrStoreAlloc(ctx, static_cast<int32_t>(row[1]), &store);
  if (rc != 0) return DSUP_TRACE(rc);
  // The state gets the store before the END row is read, so the store can still be reached through
  // it when that row fails.
  s->leaf_store = store;
  s->leaf_store_count = static_cast<int32_t>(row[2]);
  if ((rc = next(source, row, label)) != 0) return rc;
  return kel_min_label_is(label, "END") ? 0 : DSUP_RAISE(302);
}

// Lays out one block of rule memory, hands it to the store and then reads the rules into it. The
// block is freed here up to the point where the store accepts it; after that, errors return
// without freeing it.
int kel_min_plr_memr(KelContext *ctx, KelDataSetReader *source, double *row, char *label, KelModelReadState *s) {
  KelPlrStore *store = store_of(s);
  if (store == nullptr) return DSUP_RAISE(302);
  if (!count(row[1]) || !count(row[2])) return DSUP_RAISE(302);
  const int32_t rules = static_cast<int32_t>(row[1]);
  // The rule count was copied out before this call because the capacities arrive in the same two
  // row values.
  int rc = next(source, row, label);
  if (rc != 0) return rc;
  if (!present(row[1]) || !(row[1] <= kIdLimit) || !present(row[2]) || !(row[2] <= kIdLimit)) return DSUP_RAISE(302);
  const int32_t nominal_cap = static_cast<int32_t>(row[1]), ordinal_cap = static_cast<int32_t>(row[2]);
  const int32_t limit = s->leaf_store_count;
  // A memory of more rules than its slots hold cannot be laid out.
  if (rules > 32766 || limit > 32767) return DSUP_RAISE(287);
  // kel971 gives the size for the same limit, rule count and capacities that kel979 then lays out.
  // Change the arguments of both calls together, or the block will not fit its layout.
  int64_t bytes = 0;
  if ((rc = kel971(ctx, limit, rules, nominal_cap, ordinal_cap, &bytes)) != 0) return DSUP_TRACE(rc);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  if ((rc = kel979(block, ctx, limit, rules, 0, 0, INT32_MIN, INT32_MIN, nominal_cap, ordinal_cap, bytes)) != 0) {
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  auto *memr = static_cast<KelMemr *>(block);
  // Once this succeeds the store holds the block, and freeing it below would leave the store with
  // a dangling pointer.
  if ((rc = KelPlrStoreSetMemr(store, limit, memr)) != 0) {
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  for (int32_t i = 0; i < rules; ++i) {
    if ((rc = next(source, row, label)) != 0) return rc;
    if (!present(row[1]) || !(row[1] > 1 && row[1] < kIdLimit)) return DSUP_RAISE(302);
    // The rule context is shared reader state. It is put back before the result is tested, so a
    // failed rule does not leave the value 4 behind.
    const int32_t saved_context = s->rule_context;
    s->rule_context = 4;
    // These rules go with no node or plant, so both ids are INT32_MIN and the memory to fill is
    // passed instead. X of the rule's first row is the bound.
    rc = kel_min_rule(ctx, source, row, label, INT32_MIN, INT32_MIN, 3, static_cast<int32_t>(row[1]), s, memr);
    s->rule_context = saved_context;
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// Collects the inputs and interaction lists first, since KelPlrAlloc takes them in one call, then
// writes betas and fit values into the new capsule. The capsule stays the current model until a
// key group registers it.
int kel_min_plr_model(KelContext *ctx, KelDataSetReader *source, double *row, char *label, KelModelReadState *s) {
  if (store_of(s) == nullptr) return DSUP_RAISE(302);
  if (!count(row[1]) || !count(row[2])) return DSUP_RAISE(302);
  // Each input and interaction takes a row: the lists are bounded by what a model can hold.
  if (row[1] > 32767 || row[2] > 32767) return DSUP_RAISE(302);
  const int32_t inputs = static_cast<int32_t>(row[1]), q = static_cast<int32_t>(row[2]);
  // The bases need q + 1 entries, one more than there are interactions.
  int32_t *mains = ints(inputs), *starts = ints(static_cast<int64_t>(q) + 1), *members = nullptr;
  int32_t dimensions = 0;
  int rc = mains == nullptr || starts == nullptr ? DSUP_NOMEM(4 * (inputs + q + 1)) : 0;
  // Errors in this part are carried in rc instead of returned, so that control reaches the three
  // frees below.
  for (int32_t i = 0; rc == 0 && i < inputs; ++i) {
    if ((rc = next(source, row, label)) == 0) rc = variable(ctx, source, row, label, &mains[i]);
  }
  if (rc == 0 && q > 0) {
    // Bases come two to a row. With q = 2 there are three: the first row gives entries 0 and 1,
    // the second gives entry 2 in X, and its Y is not looked at.
    for (int32_t k = 0; rc == 0 && k <= q; k += 2) {
      if ((rc = next(source, row, label)) != 0) break;
      auto entry = [](double v) { return present(v) && v >= 0 && v < kIdLimit; };
      if (!kel_min_label_is(label, "PLR IACT BASE") || !entry(row[1]) || (k + 1 <= q && !entry(row[2]))) {
        rc = DSUP_RAISE(302);
        break;
      }
      starts[k] = static_cast<int32_t>(row[1]);
      if (k + 1 <= q) starts[k + 1] = static_cast<int32_t>(row[2]);
    }
    if (rc == 0 && (rc = next(source, row, label)) == 0) {
      // The total length of the interaction lists: missing or negative gives 302, below 1 gives
      // 388, and above 32767 gives 302 again.
      if (!kel_min_label_is(label, "PLR IACT DIM") || !present(row[1]) || !(row[1] >= 0 && row[1] < kIdLimit))
        rc = DSUP_RAISE(302);
      else if (row[1] < 1)
        rc = DSUP_RAISE(388);
      else if (row[1] > 32767)
        rc = DSUP_RAISE(302);
    }
    if (rc == 0) {
      dimensions = static_cast<int32_t>(row[1]);
      members = ints(dimensions);
      if (members == nullptr) rc = DSUP_NOMEM(4 * dimensions);
    }
    for (int32_t i = 0; rc == 0 && i < dimensions; ++i) {
      if ((rc = next(source, row, label)) == 0) rc = variable(ctx, source, row, label, &members[i]);
    }
  }
  KelPlrCapsule *cap = nullptr;
  if (rc == 0) {
    int32_t limit = 0;
    KelMemr *memr = nullptr;
    if ((rc = KelPlrStoreGetMemr(store_of(s), &limit, &memr)) != 0) rc = DSUP_TRACE(rc);
    if (rc == 0) {
      rc = KelPlrAlloc(ctx, inputs, mains, q, starts, dimensions, members, s->leaf_store_count, memr, &cap);
      if (rc == 1) rc = DSUP_RAISE(302);
      else if (rc != 0) rc = DSUP_TRACE(rc);
    }
  }
  // The lists are working storage for KelPlrAlloc, freed on success and failure alike; members is
  // still null when there are no interactions.
  dsup_free(mains);
  dsup_free(starts);
  dsup_free(members);
  if (rc != 0) return rc;
  // Set before the fit rows are read, so the capsule can be reached through the state if one of
  // them fails.
  set_current_model(s, cap);
  if ((rc = next(source, row, label)) != 0) return rc;
  if (!kel_min_label_is(label, "PLR BETAS") || !present(row[1]) || !(row[1] > 0 && row[1] <= kIdLimit))
    return DSUP_RAISE(302);
  int32_t held = 0;
  double *beta = nullptr;
  // The pointer leads into the capsule, so the loop below fills the model in place.
  if ((rc = KelPlrCapGetPtrBeta(cap, &held, &beta)) < 0) return DSUP_TRACE(rc);
  // A count that differs from the model's is a model that does not read back as it was saved.
  if (row[1] != held || beta == nullptr) return dsup_named(DSUP_RAISE(302), "%g betas for a model of %d", row[1], held);
  // Five betas take three rows, and the last row gives its X alone.
  for (int32_t k = 0; k < held; k += 2) {
    if ((rc = next(source, row, label)) != 0) return rc;
    if (!kel_min_label_is(label, "PLR BETAS")) return DSUP_RAISE(302);
    beta[k] = row[1];
    if (k + 1 < held) beta[k + 1] = row[2];
  }
  if ((rc = next(source, row, label)) != 0) return rc;
  if (!kel_min_label_is(label, "PLR SUM F")) return DSUP_RAISE(302);
  if ((rc = KelPlrCapSetFitN(cap, row[1])) != 0) return DSUP_TRACE(rc);
  if ((rc = next(source, row, label)) != 0) return rc;
  if (!kel_min_label_is(label, "PLR DEVIANCE")) return DSUP_RAISE(302);
  // The fit flag is set last, after the count, the deviance and the degrees of freedom are in.
  if ((rc = KelPlrCapSetFitDeviance(cap, row[1])) != 0 || (rc = KelPlrCapSetFitDF(cap, row[2])) != 0 ||
      (rc = KelPlrCapSetFitFlag(cap)) != 0)
    return DSUP_TRACE(rc);
  if ((rc = next(source, row, label)) != 0) return rc;
  return kel_min_label_is(label, "END") ? 0 : DSUP_RAISE(302);
}

int kel_min_plr_model_x(KelContext *ctx, KelDataSetReader *source, double *row, char *label, KelModelReadState *s) {
  KelPlrCapsule *cap = current_model(s);
  if (store_of(s) == nullptr || cap == nullptr) return DSUP_RAISE(302);
  // The key list holds 12 variables.
  if (!present(row[1]) || row[1] > kKeyCapacity) return DSUP_RAISE(302);
  // A count of zero or less gives an empty key, and the model is registered under that.
  const int32_t n = row[1] > 0 ? static_cast<int32_t>(row[1]) : 0;
  int32_t key[kKeyCapacity];
  int rc = 0;
  for (int32_t i = 0; i < n; ++i) {
    if ((rc = next(source, row, label)) != 0) return rc;
    if ((rc = variable(ctx, source, row, label, &key[i])) != 0) return rc;
  }
  if ((rc = KelPlrStoreRegister(store_of(s), n, key, cap)) != 0) return DSUP_TRACE(rc);
  // The model now belongs to its key. A second key group without a new model in between finds null
  // and is refused with 302.
  set_current_model(s, nullptr);
  if ((rc = next(source, row, label)) != 0) return rc;
  return kel_min_label_is(label, "END") ? 0 : DSUP_RAISE(302);
}
