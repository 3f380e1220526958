// The planners of the task kinds whose modules are not in this build yet.  Each answers "not
// available" with its traceback entry; the pass planner counts such a kind at no bytes, since no
// task of it can be placed while its module is missing.  The work that builds a module removes its
// planner from here.
#define DSUP_MODULE "sylplan"
#include "syl/engine/syltask.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// unbuilt: syl451 (the fold of an observation in cross-validation)
int syl451(void *, int64_t, int32_t *) { return UNBUILT(syl451); }
// unbuilt: syl745 (the task queue)
int syl745(void *, int32_t, void **) { return UNBUILT(syl745); }
// unbuilt: syl746
int syl746(void *, void **) { return UNBUILT(syl746); }
// unbuilt: syl748
int syl748(void *, void *) { return UNBUILT(syl748); }
// unbuilt: syl728 (plot requests)
int syl728(void *, KelContext *) { return UNBUILT(syl728); }
