// The connection with the name server image that makes the target-dependent parts of score-variable
// names: its end with the run context.
#define DSUP_MODULE "kelnsrv"
#include "dsup/dsup.h"
#include "dsup/veknmsrv.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"

int kel86f(KelContext *ctx) {
  auto *conn = static_cast<VekNameServer *>(ctx->name_server);
  if (conn != nullptr) {
    if (conn->end != nullptr) conn->end(conn);
    if (conn->image != nullptr) {
      int previous = wrholds(1);
      widelet(conn->image);
      wrholds(previous);
    }
    dsup_free(conn);
    ctx->name_server = nullptr;
  }
  ctx->model_flags &= ~KEL_MODEL_NAME_SERVER;
  dsup_free(ctx->name_server_positions);
  ctx->name_server_positions = nullptr;
  ctx->name_server_count = 0;
  return 0;
}
