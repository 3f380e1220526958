// The leaf-model groups of a model with logistic leaf models: the store's head (-27), its linked
// rule memory (-28), one group per leaf model (-29) and the key of each model in the store (-30).
#define DSUP_MODULE "kelsavel"
#include "kel/grow/kelplr.h"
#include "kel/rules/kelmemr.h"
#include "kel/store/kelsavei.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

// Turns the leaf-model store in tree slot -18 into rows. kel_save_plr_store drives the work: it
// walks the store once to confirm that the models have fits, writes the head, hands the linked
// rule memory to kel_save_plr_memr, then walks the store again to write each model and its key.
// The first walk keeps a missing fit from ending the stream halfway. Rule ids come from the
// writer's next_id, which kel938 sets up and the rule loop advances.
int name_rows(KelContext *ctx, KelModelWriter *w, double id, double x, int32_t v) {
  char name[32];
  int32_t length = 0;
  int rc = kel663(ctx->variable_set, v, 32, &length, name, 0, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  return kel_save_text(w, id, x, length, name);
}

// Packs two values into a row, so three values give (v0, v1) and (v2, missing). A count of 0
// writes nothing.
int pairs(KelModelWriter *w, double id, const double *values, int32_t count, const char *label) {
  for (int32_t k = 0; k < count; k += 2) {
    int rc = kel_save_row(w, id, values[k], k + 1 < count ? values[k + 1] : dsup_missing(), label);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

}  // namespace

int kel_save_plr_memr(KelContext *ctx, KelModelWriter *writer, KelMemr *memr) {
  if (memr == nullptr) return 0;
  int32_t ranked = 0, limit = 0;
  int rc = kel972(memr, &ranked, nullptr, nullptr, &limit, nullptr);
  // A result of 1 means there is nothing to save, which counts as success; no row has gone out
  // yet.
  if (rc != 0) return rc == 1 ? 0 : DSUP_TRACE(rc);
  if (ranked <= 0) return 0;
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(323);
  int32_t largest = 0, second = 0;
  if ((rc = KelMemrGetMaxCats(memr, &largest, &second)) != 0) return DSUP_TRACE(rc);
  // Must come before the rule loop: a fresh writer holds INT32_MIN in next_id, and this call
  // replaces it with a usable first id.
  if ((rc = kel938(ctx, w, nullptr)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel_save_row(w, -28, ranked, limit, "PLR RULES")) != 0 ||
      (rc = kel_save_row(w, -28, largest, second, "PLR MAX CATS")) != 0)
    return DSUP_TRACE(rc);
  for (int32_t n = 0; n < ranked; ++n) {
    KelRule *rule = nullptr;
    if ((rc = kel977(memr, n, &rule, nullptr)) != 0) return DSUP_TRACE(rc);
    // The rule takes the current next_id, which moves on only after the write succeeds. The -1.0
    // leaves out the WORTH BY PRICE row.
    if ((rc = kel951(ctx, w, w->next_id, rule, 0, -1.0)) != 0) return DSUP_TRACE(rc);
    ++w->next_id;
  }
  return 0;
}

int kel_save_plr_model(KelContext *ctx, KelModelWriter *writer, KelPlrCapsule *cap) {
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(342);
  int32_t inputs = 0, q = 0, dimensions = 0, count = 0;
  int32_t *terms = nullptr, *starts = nullptr, *members = nullptr;
  double *beta = nullptr;
  int rc = KelPlrCapGetPtrX(cap, &inputs, &terms);
  if (rc == 0) rc = KelPlrCapGetPtrIact(cap, &q, &starts, &dimensions, &members);
  if (rc != 0) return DSUP_TRACE(rc);
  // An unfitted model is refused before its first row: the group would end without its fit.
  if ((rc = KelPlrCapGetPtrBeta(cap, &count, &beta)) < 0) return DSUP_TRACE(rc);
  if (rc == 1) return dsup_named(DSUP_RAISE(395), "leaf model without a fit");
  double n = 0, deviance = 0, df = 0;
  if ((rc = KelPlrCapGetFit(cap, &n, &deviance, &df, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  const double missing = dsup_missing();
  // A negative count is written as 0 and skips the interaction rows below.
  if (q < 0) q = 0;
  if ((rc = kel_save_row(w, -29, inputs, q, "PLR MODEL")) != 0) return DSUP_TRACE(rc);
  for (int32_t i = 0; i < inputs; ++i)
    if ((rc = name_rows(ctx, w, -29, i + 1, terms[i])) != 0) return rc;
  if (q > 0) {
    // The base array: the first member of each interaction, then the number of dimensions.
    for (int32_t k = 0; k <= q; k += 2) {
      // The row holding index q carries dimensions as the closing bound. With q = 2 the rows are
      // (starts[0], starts[1]) and (dimensions, missing); with q = 3 the second row is (starts[2],
      // dimensions).
      const double x = k < q ? starts[k] : dimensions;
      const double y = k + 1 < q ? starts[k + 1] : k + 1 == q ? dimensions : missing;
      if ((rc = kel_save_row(w, -29, x, y, "PLR IACT BASE")) != 0) return DSUP_TRACE(rc);
    }
    if ((rc = kel_save_row(w, -29, dimensions, missing, "PLR IACT DIM")) != 0) return DSUP_TRACE(rc);
    for (int32_t i = 0; i < dimensions; ++i)
      if ((rc = name_rows(ctx, w, -29, i + 1, members[i])) != 0) return rc;
  }
  // The first PLR BETAS row carries the number of coefficients; the rows after it share the label
  // and carry the values in pairs.
  if ((rc = kel_save_row(w, -29, count, missing, "PLR BETAS")) != 0) return DSUP_TRACE(rc);
  if ((rc = pairs(w, -29, beta, count, "PLR BETAS")) != 0) return rc;
  if ((rc = kel_save_row(w, -29, n, missing, "PLR SUM F")) != 0 ||
      (rc = kel_save_row(w, -29, deviance, df, "PLR DEVIANCE")) != 0)
    return DSUP_TRACE(rc);
  return DSUP_TRACE(kel_save_row(w, -29, 0, missing, "END"));
}

int kel_save_plr_store(KelContext *ctx, KelModelWriter *writer) {
  void *block = nullptr;
  int rc = kel_save_slot(ctx->tree, -18, &block);
  // A tree without a leaf-model store succeeds without writing a row.
  if (rc != 0) return rc == 1 ? 0 : rc;
  if (!kel_save_tagged(block, KEL_PLRS_TAG)) return DSUP_RAISE(387);
  auto *store = static_cast<KelPlrStore *>(block);
  int32_t models = 0, limit = 0;
  KelMemr *memr = nullptr;
  if ((rc = KelPlrStoreGetInfo(store, &models, nullptr)) != 0 || (rc = KelPlrStoreGetMemr(store, &limit, &memr)) != 0)
    return DSUP_TRACE(rc);
  // Without a rule memory the head row carries a limit of 0, and the same 0 skips
  // kel_save_plr_memr below.
  if (memr == nullptr) limit = 0;
  KelModelWriter *w = kel_save_get_ptr(writer);
  if (w == nullptr) return DSUP_RAISE(342);
  // Every model must have its fit before the first row of the store goes out.
  for (int32_t slot = -1;;) {
    KelPlrCapsule *cap = nullptr;
    // slot is both the position to continue from and the one found; -1 starts the walk and a
    // result of 1 ends it.
    rc = KelPlrStoreGetNext(store, slot, &slot, nullptr, nullptr, &cap);
    if (rc == 1) break;
    if (rc != 0) return DSUP_TRACE(rc);
    int32_t count = 0;
    if ((rc = KelPlrCapGetPtrBeta(cap, &count, nullptr)) < 0) return DSUP_TRACE(rc);
    if (rc == 1) return dsup_named(DSUP_RAISE(395), "leaf model without a fit");
  }
  const double missing = dsup_missing();
  // The head group gets its END row before the nested groups start, so the -28, -29 and -30 groups
  // follow it rather than sit inside it.
  if ((rc = kel_save_row(w, -27, models, limit, "PLR BEGIN")) != 0 ||
      (rc = kel_save_row(w, -27, 0, missing, "END")) != 0)
    return DSUP_TRACE(rc);
  if (limit > 0 && (rc = kel_save_plr_memr(ctx, w, memr)) != 0) return DSUP_TRACE(rc);
  for (int32_t slot = -1;;) {
    KelPlrCapsule *cap = nullptr;
    int32_t key_length = 0;
    int32_t *key = nullptr;
    rc = KelPlrStoreGetNext(store, slot, &slot, &key_length, &key, &cap);
    if (rc == 1) break;
    if (rc != 0) return DSUP_TRACE(rc);
    // The key group must follow its model directly: the -30 rows carry no model number, so their
    // place in the stream is what ties the two together.
    if ((rc = kel_save_plr_model(ctx, w, cap)) != 0) return DSUP_TRACE(rc);
    if (key_length < 0) key_length = 0;
    if ((rc = kel_save_row(w, -30, key_length, missing, "PLR X")) != 0) return DSUP_TRACE(rc);
    // X stays missing here, unlike the numbered names in the model group, so the key's order is
    // the order of the rows.
    for (int32_t i = 0; i < key_length; ++i)
      if ((rc = name_rows(ctx, w, -30, missing, key[i])) != 0) return rc;
    if ((rc = kel_save_row(w, -30, 0, missing, "END")) != 0) return DSUP_TRACE(rc);
  }
  return 0;
}
