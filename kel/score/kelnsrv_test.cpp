// The end of the name-server connection with the run context.
#include <gtest/gtest.h>

#include <cstring>

#include "dsup/dsup.h"
#include "host/nmsrv/veknmsrv.h"
#include "kel/kel.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelneigh.h"

namespace {
int g_ends = 0;
int counting_end(VekNameServer *) {
  ++g_ends;
  return 0;
}
}  // namespace

TEST(NameServerConnection, EndedWithTheRunContext) {
  KelContext *ctx = nullptr;
  ASSERT_EQ(kel740(&ctx), 0);
  auto *conn = static_cast<VekNameServer *>(dsup_alloc(KEL_NAME_SERVER_BYTES));
  std::memset(conn, 0, KEL_NAME_SERVER_BYTES);
  conn->state = 1;
  ASSERT_EQ(veknmsrv_start(conn), 0);
  ASSERT_NE(conn->end, nullptr);
  ctx->name_server = conn;
  ctx->model_flags |= KEL_MODEL_NAME_SERVER;
  ctx->name_server_positions = static_cast<int32_t *>(dsup_alloc(8));
  ctx->name_server_count = 2;
  // The server's own end releases what it made (checked under the sanitizers).
  EXPECT_EQ(kel86f(ctx), 0);
  EXPECT_EQ(ctx->name_server, nullptr);
  EXPECT_EQ(ctx->model_flags & KEL_MODEL_NAME_SERVER, 0u);
  EXPECT_EQ(ctx->name_server_positions, nullptr);
  EXPECT_EQ(ctx->name_server_count, 0);
  // A second end finds nothing to end; the release of the run ends a live connection once.
  EXPECT_EQ(kel86f(ctx), 0);
  auto *conn2 = static_cast<VekNameServer *>(dsup_alloc(KEL_NAME_SERVER_BYTES));
  std::memset(conn2, 0, KEL_NAME_SERVER_BYTES);
  conn2->end = &counting_end;
  ctx->name_server = conn2;
  g_ends = 0;
  EXPECT_EQ(kel741(ctx), 0);
  EXPECT_EQ(g_ends, 1);
}
