// Target-by-input tables are not in this build yet: the merge engine recognises one by its tag
// and reads it through these entries.  Each answers "not available" with its traceback entry.
#define DSUP_MODULE "keltdxy"
#include "dsup/cond.h"
#include "kel/search/keltdxy.h"
#include "kel/grow/kelmbud.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

bool kel_tdxy_is_table(const void *block) {
  return block != nullptr && static_cast<const KelCapsuleHeader *>(block)->type_tag == KEL_TDXY_TAG;
}
int KelTdxyGetInfo(void *, int32_t *, int32_t *, int32_t *, int32_t *, int32_t *, int32_t *, int32_t *, int32_t *,
                   int32_t *, int32_t *) { return UNBUILT(KelTdxyGetInfo); }  // unbuilt: KelTdxyGetInfo
int KelTdxyGetResult(void *, int32_t *, int32_t *, int32_t *, int32_t *, int32_t **, double **, double **,
                     double **) { return UNBUILT(KelTdxyGetResult); }  // unbuilt: KelTdxyGetResult
int kel300(KelContext *, int32_t, int32_t, KelRule *, int32_t) { return UNBUILT(kel300); }  // unbuilt: kel300
int kel799(KelContext *, int32_t) { return UNBUILT(kel799); }  // unbuilt: kel799
