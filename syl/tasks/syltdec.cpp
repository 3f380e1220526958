// The decision arrays of the node statistics tasks.
#define DSUP_MODULE "syltn"
#include "syl/tasks/syltdec.h"

#include "dsup/dsup.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "syl/engine/sylengine.h"

// The positions are borrowed from the parameter block, while columns and values come from the pool
// and must go back through syl_task_give_decisions. Pass *columns in as null: it is assigned only
// once the values were obtained, and the null test after that decides failure for both blocks.
int syl_task_take_decisions(KelContext *ctx, int32_t read, bool row_layout, int32_t *count,
                            const int32_t **positions, int32_t **columns, double **values) {
  const KelTgen *g = ctx->tgen;
  *count = g->decision_alternatives;
  *positions = static_cast<const int32_t *>(g->cost_buffer);
  if (*count < 1 || *positions == nullptr) return DSUP_RAISE(388);
  // The statistics read one value per decision of their own: fewer values would be read past.
  if (*count < read) return DSUP_RAISE(388);
  *values = static_cast<double *>(syl_rday_take(ctx, 8 * static_cast<int64_t>(*count)));
  if (*values != nullptr) *columns = static_cast<int32_t *>(syl_rday_take(ctx, 4 * static_cast<int64_t>(*count)));
  if (*columns == nullptr) {
    syl_task_give_decisions(ctx, count, columns, values);
    return DSUP_TRACE(-374);
  }
  for (int32_t d = 0; d < *count; ++d) {
    (*values)[d] = dsup_missing();
    // In row layout position 5 becomes column 4; INT32_MIN marks a decision without a column.
    const int32_t p = (*positions)[d];
    (*columns)[d] = row_layout && p >= 1 ? p - 1 : INT32_MIN;
  }
  return 0;
}

// The positions are not given back, and without a pool the pointers are merely cleared.
void syl_task_give_decisions(KelContext *pool, int32_t *count, int32_t **columns, double **values) {
  if (pool != nullptr) {
    syl_rday_give(pool, *columns);
    syl_rday_give(pool, *values);
  }
  *columns = nullptr;
  *values = nullptr;
  *count = 0;
}
