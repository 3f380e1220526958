// Leaf size and split size made consistent with each other once the training rows are known: the
// effective leaf size is derived from them, and a split size that was not given follows it.
#define DSUP_MODULE "kelinit"
#include "dsup/cond.h"
#include "dsup/vekhost.h"
#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"

int KelInitConformLeafSplitSize(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const bool fraction_given = !wzmis(g->leaf_fraction) && g->leaf_fraction >= 0;
  const bool split_given = (g->flag_word4 & KEL_F4_SPLITSIZE_GIVEN) != 0;
  if (g->leaf_size < 0 && !fraction_given && split_given) {
    g->effective_leaf_size = g->split_size / 2;
    return 0;
  }
  int32_t leaf = 0;
  rc = kel_init_derive_leafsize(ctx, &leaf);
  if (rc == 1) return 0;
  if (rc != 0) return DSUP_TRACE(rc);
  if (!split_given) g->split_size = kel_init_twice_leaf(leaf);
  return 0;
}
