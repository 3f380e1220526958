// The entry of the sequence step, kept in a file of its own: the in-process growing tests stand in
// for it with their own reading of the grown tree.
#define DSUP_MODULE "keleval"
#include "kel/assess/keleval.h"

int kel075(KelContext *ctx, int32_t measure, double proportion, void *, int32_t fallback) {
  return DSUP_TRACE(kel_eval_sequence(ctx, measure, proportion, fallback));
}
