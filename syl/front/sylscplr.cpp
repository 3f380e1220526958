// Scoring one observation with the penalised-regression model (model kind 10): the model kept in
// tree slot -18, a single capsule or a store of them, gives the event's probability, with the
// prior ratios when priors are in force, into the library's posterior and raw-proportion arrays.
#define DSUP_MODULE "sylsco"
#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/grow/kelplr.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltree.h"
#include "syl/front/sylscbag.h"

int syl_score_plr_model(KelContext *ctx, void **model) {
  *model = nullptr;
  const int rc = kel183(ctx->tree, KEL_SLOT_PLR, model);
  if (rc < 0) return DSUP_TRACE(rc);
  // A model kind 10 without a fit: nothing to score with.
  if (rc != 0 || *model == nullptr) return DSUP_RAISE(395);
  return 0;
}

int syl_score_plr_do(KelContext *ctx, SylScoreContext *sc, KelScoreContext *s, const double *values) {
  double *posterior = kel_score_piece<double>(s, KEL_ST_POSTERIORS);
  double *raw = kel_score_piece<double>(s, KEL_ST_RAW_PROPORTIONS);
  void *model = sc->plr_model;
  const uint32_t tag = model != nullptr ? static_cast<KelCapsuleHeader *>(model)->type_tag : 0;
  if (tag != KEL_PLR_TAG && tag != KEL_PLRS_TAG) return DSUP_RAISE(387);
  // The model answers 1 for a row it cannot code (a member of an interaction missing): such a row
  // gets the priors, as a forest row that no tree reaches, and the scoring goes on.  Its conditions
  // are held so that the rows of a table leave no trail of traceback lines behind; an error is
  // raised again here.
  // The store scores with the model of the run's current input pair (IMPORTANCE's repetitions:
  // the model without that input), which the scoring set-up keeps as the restricted inputs.
  const int32_t *pair = ctx->restricted_inputs;
  ctx->input_pair[0] = pair != nullptr ? pair[0] : INT32_MIN;
  ctx->input_pair[1] = pair != nullptr ? pair[1] : INT32_MIN;
  const int held = wrholds(1);
  const int rc = tag == KEL_PLR_TAG
                     ? KelPlrCapScore(ctx, static_cast<KelPlrCapsule *>(model), sc->prior_ratios, values, posterior, raw)
                     : KelPlrStoreScore(ctx, static_cast<KelPlrStore *>(model), sc->prior_ratios, values, posterior, raw);
  wrholds(held);
  if (rc == 1) {
    for (int32_t l = 0; l < 2; ++l) {
      const double p = sc->priors != nullptr && l < sc->classes ? sc->priors[l] : dsup_missing();
      if (posterior != nullptr) posterior[l] = p;
      if (raw != nullptr) raw[l] = p;
    }
    return 0;
  }
  return rc < 0 ? DSUP_RAISE(-rc) : rc;
}
