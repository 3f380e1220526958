// The name-server image of generated variable names: its release with the run context.
#define DSUP_MODULE "kelnsrv"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"

int kel86f(KelContext *ctx) {
  int rc = 0;
  if (ctx->name_server != nullptr) {
    // unbuilt: name-server release -- the image's own release routine is not in this build
    rc = DSUP_RAISE(387);
  }
  dsup_free(ctx->name_server_positions);
  ctx->name_server_positions = nullptr;
  ctx->name_server_count = 0;
  return rc;
}
