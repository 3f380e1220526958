// The pass planner's entry, in a file of its own so that a test can stand in for it with fixed
// sizes; the planning itself is syl_rday_bytes_without_data.
#include "syl/engine/sylinds.h"
#include "syl/engine/syltask.h"

int syl182(KelContext *ctx, int64_t block, double *task, double *minimum, double *sufficient) {
  return syl_rday_bytes_without_data(ctx, block, task, minimum, sufficient);
}
