// Whether the model is an uplift model: the treatment-model flag of the tree parameters together
// with a TREATMENT variable in the variable set.  Kept apart from the state gate so that what needs
// only this answer does not bring the gate in.
#define DSUP_MODULE "syltreat"
#include "dsup/dsup.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"

namespace {
constexpr int32_t kTreatmentRole = 9;
}  // namespace

int syl642(KelContext *ctx, int32_t *out) {
  *out = 0;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t v = 0;
  if (ctx->variable_set == nullptr || !(g->flag_word1 & SYL_TGEN_TREATMENT)) return 0;
  rc = kel653(ctx->variable_set, kTreatmentRole, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return 0;
  *out = 1;
  return 1;
}
