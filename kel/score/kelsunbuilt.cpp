// Output tables of a model that are not in this build yet.  Each answers "not available" with its
// traceback entry; the work that builds one removes it from here.
#define DSUP_MODULE "kelout"
#include "kel/frame/kelresult.h"
#include "kel/score/kelscore.h"

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

int kel465(KelContext *, VekDataSet *, int32_t, void *, int32_t, void *) { return UNBUILT(kel465); }  // unbuilt: kel465
int kel467(KelContext *, VekDataSet *, int32_t, void *, int32_t, void *) { return UNBUILT(kel467); }  // unbuilt: kel467
int kel853(KelContext *, VekDataSet *, int32_t, int32_t, const int32_t *, int32_t, int32_t, int32_t *, int32_t *) {
  return UNBUILT(kel853);  // unbuilt: kel853
}
int kel852(KelContext *, VekDataSet *, int32_t, int32_t, int32_t *, int32_t *) { return UNBUILT(kel852); }  // unbuilt: kel852
int kel816(KelContext *, VekDataSet *) { return UNBUILT(kel816); }  // unbuilt: kel816
int kel810(KelContext *, VekDataSet *) { return UNBUILT(kel810); }  // unbuilt: kel810

// Boosting's predictions of one observation, built with the boosting model.
int kel375(KelContext *, KelBoostModel *, const double *, int32_t, int64_t, double *, double *) {
  return UNBUILT(kel375);  // unbuilt: kel375
}
int kel376(KelContext *, KelBoostModel *, const double *, int32_t, int64_t, double *, double *) {
  return UNBUILT(kel376);  // unbuilt: kel376
}
