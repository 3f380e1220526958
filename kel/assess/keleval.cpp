// Freeing the capsules of the special slots that the subtree-sequence evaluation fills.
#define DSUP_MODULE "keleval"
#include "kel/assess/keleval.h"

#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

int kel_eval_subcap_free(KelTree *t, int32_t slot) {
  void *cap = nullptr;
  int rc = kel196(t, slot, &cap);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0) return 0;  // nothing held for the current plant
  if (slot == KEL_SLOT_SEQUENCE) {
    KelSubtreeSequenceBuilder *builder = nullptr;
    rc = kel588(static_cast<KelSubtreeSequence *>(cap), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                &builder);
    if (rc != 0) return DSUP_TRACE(rc);
    if (builder != nullptr) {
      rc = kel884(builder);
      if (rc != 0) return DSUP_TRACE(rc);
      dsup_free(builder);
    }
  }
  rc = kel190(t, slot, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  dsup_free(cap);
  void *block = nullptr;
  rc = kel183(t, KEL_SLOT_TGEN, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  KelTgen *g = nullptr;
  rc = kel550(static_cast<KelTgen *>(block), &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->current_plant > 0) return 0;
  return KEL_PASS(kel181(t, slot));
}

int kel072(KelContext *ctx) {
  int rc = kel_eval_subcap_free(ctx->tree, KEL_SLOT_SEQUENCE);
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  KelTrov *v = nullptr;
  rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  v->overview_flags &= ~KEL_TROV_DERIVED_MASK;
  return 0;
}

int kel082(KelTree *t) {
  int rc = kel_eval_subcap_free(t, KEL_SLOT_IMPORTANCE);
  if (rc != 0 && rc != 1) return DSUP_TRACE(rc);
  return 0;
}
