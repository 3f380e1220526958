// Services of the scoring and decision libraries that score code uses and that are not in this
// build yet.  Each answers "not available" with its traceback entry; the work that builds one
// removes it from here.  They are weak definitions, so that a test may stand in for one.
#define DSUP_MODULE "kelcode"
#include "dsup/dsup.h"
#include "kel/code/kelcode.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)
#define STANDIN __attribute__((weak))

STANDIN int kel813(KelContext *, int32_t *, int32_t *) { return UNBUILT(kel813); }  // unbuilt: kel813
STANDIN int kel815(KelContext *, int32_t, int32_t, void *, void *) { return UNBUILT(kel815); }  // unbuilt: kel815
STANDIN int kel812(KelContext *, int32_t, void *, int32_t, char *, int32_t *) { return UNBUILT(kel812); }  // unbuilt: kel812
