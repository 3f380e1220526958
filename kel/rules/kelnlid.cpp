// Node identifiers: every id handed out lies above the highest one so far, which is then raised.
// A range that would reach 2147483647 stops with 289 and four values on the condition (the
// highest id, the count asked, the current plant and the overview's node count); nothing changes.
#define DSUP_MODULE "kelnlib"
#include "kel/rules/kelnlib.h"

#include "kel/tree/kelctx.h"
#include "kel/rules/kelnlib_int.h"
#include "kel/tree/kelpass.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"

int kel_nlib_id_range(KelContext *ctx, KelTgen *g, int32_t count) {
  const int32_t highest = g->largest_id < 0 ? 0 : g->largest_id;
  // The test is made in floating point, so that no 32-bit sum can wrap.
  if (static_cast<double>(highest) + static_cast<double>(count) < 2147483647.0) return 0;
  int32_t nodes = 0;
  KelTrov *v = nullptr;
  if (ctx->tree != nullptr && kel198(ctx->tree, &v) == 0 && v != nullptr) nodes = v->node_count;
  int32_t plant = g->current_plant;
  DSUP_RAISE(KEL_NLIB_IDS_EXHAUSTED);
  wrmksub(4, &highest, 4, &count, 4, &plant, 4, &nodes, 4);
  return KEL_NLIB_IDS_EXHAUSTED;
}

int kel531(KelContext *ctx, int32_t count, int32_t *first) {
  if (count < 1) return DSUP_RAISE(323);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel_nlib_id_range(ctx, g, count);
  if (rc != 0) return rc;
  const int32_t highest = g->largest_id < 0 ? 0 : g->largest_id;
  if (first != nullptr) *first = highest + 1;
  g->largest_id = highest + count;
  return 0;
}

int kel52c(KelContext *ctx, int32_t first, int32_t count) {
  if (first <= 0 || count <= 0) return DSUP_RAISE(323);
  if (static_cast<double>(first) + static_cast<double>(count) - 1.0 > KEL_NLIB_MAX_ID) return DSUP_RAISE(323);
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  for (int32_t i = 0; i < count; ++i) {
    int32_t held = 0;
    rc = kel185(ctx->tree, first + i, -1, &held);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0) return 1;
  }
  const int32_t last = first + count - 1;
  if (g->largest_id < last) g->largest_id = last;
  return 0;
}
