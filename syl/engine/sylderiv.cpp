// The values of the derived treatment target (see sylderiv.h).
#define DSUP_MODULE "syltfam"
#include "syl/engine/sylderiv.h"

#include "dsup/dsup.h"
#include "kel/tree/kelctx.h"
#include "kel/vars/kelvars.h"

// Finds the variable's table by its position, takes the record behind it and passes on the slot
// pointer and the smaller of the filled count and the capacity; the second function reduces the
// answer to yes or no, so an absent variable, an unfilled one and an error all read as not filled.
int syl_deriv_values(KelContext *ctx, int32_t position, int64_t *count, double **values) {
  *count = 0;
  *values = nullptr;
  if (position < 1 || ctx == nullptr || ctx->variable_set == nullptr) return 1;
  void *table = nullptr;
  int rc = kel647(ctx->variable_set, position, &table);
  if (rc == 1 || (rc == 0 && table == nullptr)) return 1;
  // Negative codes and codes 2 and 3 are traced here; a code above 3 goes up as it came.
  if (rc != 0) return rc <= 3 ? DSUP_TRACE(rc) : rc;
  KelNewVariableRecord *r = kel_vnew_get_struct_ptr(table);
  if (r == nullptr) return DSUP_TRACE(-390);
  int64_t filled = 0;
  if ((rc = kelv22(r, nullptr, &filled, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  double *slots = nullptr;
  int64_t capacity = 0;
  // 1: not filled yet.
  if ((rc = kelv24(r, &capacity, &slots)) == 1 || filled < 1) return 1;
  if (rc != 0) return DSUP_TRACE(rc);
  *count = filled < capacity ? filled : capacity;
  *values = slots;
  return 0;
}

bool syl_tfam_derived_filled(KelContext *ctx, int32_t position) {
  int64_t count = 0;
  double *values = nullptr;
  return syl_deriv_values(ctx, position, &count, &values) == 0;
}
