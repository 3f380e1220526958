// Output tables of a model that are not in this build yet.  Each answers "not available" with its
// traceback entry; the work that builds one removes it from here.
#define DSUP_MODULE "kelout"
#include "kel/frame/kelresult.h"
#include "kel/score/kelscore.h"

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

int kel853(KelContext *, VekDataSet *, int32_t, int32_t, const int32_t *, int32_t, int32_t, int32_t *, int32_t *) {
  return UNBUILT(kel853);  // unbuilt: kel853
}
int kel852(KelContext *, VekDataSet *, int32_t, int32_t, int32_t *, int32_t *) { return UNBUILT(kel852); }  // unbuilt: kel852

