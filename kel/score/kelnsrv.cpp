// The connection with the name server image: the blocks the module keeps beside it, and its end
// (the image's end routine, the image unloaded, the blocks freed) when the run context is released
// or the connection is made again.
#define DSUP_MODULE "kelnsrv"
#include "dsup/dsup.h"
#include "dsup/veknmsrv.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"

static_assert(KEL_NAME_SERVER_BYTES == sizeof(VekNameServer) + sizeof(KelNameServerBlocks));

KelNameServerBlocks *kel_score_namesrv_blocks(void *connection) {
  return reinterpret_cast<KelNameServerBlocks *>(static_cast<char *>(connection) + sizeof(VekNameServer));
}

int kel86f(KelContext *ctx) {
  auto *conn = static_cast<VekNameServer *>(ctx->name_server);
  if (conn != nullptr) {
    vek_nmsrv_close(conn);
    KelNameServerBlocks *o = kel_score_namesrv_blocks(conn);
    dsup_free(o->target_answers);
    dsup_free(o->group_answers);
    dsup_free(conn);
    ctx->name_server = nullptr;
  }
  ctx->model_flags &= ~KEL_MODEL_NAME_SERVER;
  dsup_free(ctx->name_server_positions);
  ctx->name_server_positions = nullptr;
  ctx->name_server_count = 0;
  return 0;
}
