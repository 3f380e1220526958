// Engine entries whose work is not in this build yet.  Each answers "not available" with its
// traceback entry; the work that builds an entry removes it from here.
#define DSUP_MODULE "sylmin"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylsfin.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltfsmp.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// unbuilt: syl_rday_grouping_forest
int syl_rday_grouping_forest(KelContext *, int32_t, const int32_t *) { return UNBUILT(syl_rday_grouping_forest); }
// unbuilt: syl_rday_gatm
int syl_rday_gatm(KelContext *) { return UNBUILT(syl_rday_gatm); }
// unbuilt: syl787
int syl787(KelContext *) { return UNBUILT(syl787); }
// unbuilt: SylPlrCVLambda
int SylPlrCVLambda(KelContext *, double *) { return UNBUILT(SylPlrCVLambda); }
// unbuilt: SylPlrWrap
int SylPlrWrap(KelContext *, int32_t, void *) { return UNBUILT(SylPlrWrap); }
