// The planners of the task kinds whose modules are not in this build yet.  Each answers "not
// available" with its traceback entry; the pass planner counts such a kind at no bytes, since no
// task of it can be placed while its module is missing.  The work that builds a module removes its
// planner from here.
#define DSUP_MODULE "sylplan"
#include "syl/engine/syltask.h"

#define UNBUILT(name) dsup_raise(387, #name, __LINE__)

// unbuilt: syl482
int syl482(KelContext *, int64_t *) { return UNBUILT(syl482); }
// unbuilt: syl201
int syl201(KelContext *, int64_t *) { return UNBUILT(syl201); }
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
// unbuilt: syl202 (the within-node sampling policy)
int syl202(int64_t *) { return UNBUILT(syl202); }
// unbuilt: syl203
int syl203(void *) { return UNBUILT(syl203); }
// unbuilt: syl204
int syl204(void *, int64_t, KelContext *, KelNode *) { return UNBUILT(syl204); }
// unbuilt: syl205
int syl205(KelContext *, KelNode *, double *, int64_t *, int64_t *, int32_t *) { return UNBUILT(syl205); }
