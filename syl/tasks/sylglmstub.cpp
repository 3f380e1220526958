// Entries of the GLM over the leaves of a grouping model that the procedure calls, until the model
// is in this build: each answers "not available" with its traceback entry.  They are weak, so that
// the model's own definitions take their place wherever they are linked.
#define DSUP_MODULE "sylglm"
#include "dsup/dsup.h"
#include "syl/tasks/sylglmif.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)
#define WEAK __attribute__((weak))

// unbuilt: syl768
WEAK int syl768(KelContext *, SylGlmLeafModel **out) {
  *out = nullptr;
  return UNBUILT(syl768);
}
// unbuilt: syl764
WEAK int syl764(KelContext *, SylGlmLeafModel **out) {
  *out = nullptr;
  return UNBUILT(syl764);
}
// unbuilt: syl775
WEAK int syl775(SylGlmLeafModel *) { return UNBUILT(syl775); }
// unbuilt: syl760
WEAK int syl760(SylGlmLeafModel *, int32_t *fitted) {
  *fitted = 0;
  return UNBUILT(syl760);
}
// unbuilt: syl761
WEAK int syl761(SylGlmLeafModel *, int32_t *ready) {
  *ready = 0;
  return UNBUILT(syl761);
}
// unbuilt: syl769
WEAK int syl769(SylGlmLeafModel *, int32_t, int32_t *, int32_t *, int32_t *leaves, double **, double *, double **) {
  *leaves = 0;
  return UNBUILT(syl769);
}
// unbuilt: syl772
WEAK int syl772(SylGlmLeafModel *, int32_t, const double *, double *) { return UNBUILT(syl772); }
// unbuilt: syl773
WEAK int syl773(SylGlmLeafModel *, SylSampleTask *, int32_t) { return UNBUILT(syl773); }
// unbuilt: syl786
WEAK int syl786(SylGlmLeafModel *, int32_t, const int32_t *) { return UNBUILT(syl786); }
