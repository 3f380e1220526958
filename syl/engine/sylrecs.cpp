// Engine records kept on the tree: the model variable map of special slot -12, made on first need
// (the tree library's get-or-create; the map belongs to the tree once stored).
#define DSUP_MODULE "sylmin"
#include "kel/assess/kelv2p.h"
#include "syl/engine/sylengine.h"

int syl425(KelContext *ctx, KelModelVariableMap **out) {
  const int rc = KelV2pAllocAndInit(ctx, out);
  return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc;
}
